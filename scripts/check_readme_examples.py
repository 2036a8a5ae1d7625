#!/usr/bin/env python3
"""Runs the example commands of a Markdown file as written and checks how each exits.

An example is a line in a fenced code block that starts with `build/host/msp-sim` or
`bash scripts/` (a line ending in a backslash continues on the next); a block marked `text`
(a synopsis, a program's output) holds none. It must exit with 0, or with
N where the line ends in the comment `# exit status N`. A fenced block whose info string is
`csv PATH` shows a file of the repository: its text must be that file's. A relative link must
name a file that exists, and its `#anchor` a heading there. Each message quoted (in backticks) in
the first column of the Troubleshooting table must be one that an example prints, where its
numbers and quoted names may differ and `...` stands for any text.

The commands run in order, from a scratch folder that stands in for the repository's root: it
links every top-level entry of the checkout and `build` to the build folder, so that a command
runs as it would from the root while the files it writes stay out of the checkout. The
`bash scripts/` commands, which configure and build the checkout, run from its root itself, with
BUILD_DIR set to the build folder.

usage: check_readme_examples.py [--build DIR] [--skip-scripts] [--timeout S] [FILE]
FILE defaults to the checkout's README.md, DIR to its build/. --skip-scripts leaves out the
`bash scripts/` commands.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREFIXES = ("build/host/msp-sim", "bash scripts/")
EXIT_COMMENT = re.compile(r"#\s*exit status\s+(\d+)\s*$")
FENCE = re.compile(r"^\s*(```+|~~~+)\s*(.*)$")


class Example:
    def __init__(self, line_no, command):
        self.line_no = line_no
        self.command = command
        m = EXIT_COMMENT.search(command)
        self.expected = int(m.group(1)) if m else 0


def parse(text):
    """The examples, the shown files (line, path, text) and the commands outside a fence."""
    examples, shown, loose = [], [], []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            # An indented block is code too, yet this check would not see it: refused below.
            if lines[i].startswith("    ") and lines[i].strip().startswith(PREFIXES):
                loose.append(i + 1)
            i += 1
            continue
        fence, info = m.group(1), m.group(2).split()
        start = i + 1
        i += 1
        body = []
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i])
            i += 1
        i += 1  # the closing fence
        if len(info) == 2 and info[0] == "csv":
            shown.append((start, info[1], "".join(b + "\n" for b in body)))
            continue
        if info[:1] == ["text"]:
            continue
        k = 0
        while k < len(body):
            line_no = start + k + 1
            command = body[k].strip()
            while command.endswith("\\") and k + 1 < len(body):
                k += 1
                command = command[:-1] + " " + body[k].strip()
            k += 1
            if command.startswith(PREFIXES):
                examples.append(Example(line_no, command))
    return examples, shown, loose


# A quoted message's pieces that may differ from the printed one: "..." (any text), a name in
# single quotes, a number.
VARYING = re.compile(r"\.\.\.|'[^']*'|[-+]?\d+(?:\.\d+)?(?:e[-+]?\d+)?")


def troubleshooting_messages(text):
    """(line, message) of each message quoted in the Troubleshooting table's first column."""
    messages, inside = [], False
    for n, line in enumerate(text.splitlines(), 1):
        if line.startswith("## "):
            inside = line.strip() == "## Troubleshooting"
            continue
        if not inside or not line.startswith("| ") or line.startswith("| message"):
            continue
        first = line[2:].split(" | ", 1)[0]
        messages += [(n, m) for m in re.findall(r"`([^`]+)`", first)]
    return messages


def message_pattern(message):
    """A pattern for one line of output that the quoted message stands for."""
    parts, at = [], 0
    for m in VARYING.finditer(message):
        parts.append(re.escape(message[at:m.start()]))
        piece = m.group(0)
        parts.append(".*" if piece == "..." else "'[^'\n]*'" if piece.startswith("'")
                     else r"[-+]?\d+(?:\.\d+)?(?:e[-+]?\d+)?")
        at = m.end()
    parts.append(re.escape(message[at:]))
    return re.compile("".join(parts))


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    return {slug(m.group(1)) for m in re.finditer(r"^#+\s+(.*)$", text, flags=re.M)}


def broken_links(path, text):
    """(line, target) of each relative link whose file or heading does not exist."""
    text = re.sub(r"```.*?```", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    broken = []
    for m in re.finditer(r"\]\(([^)\s]+)\)", text):
        target = m.group(1)
        if re.match(r"[a-z]+:", target):
            continue  # a web address
        file, _, anchor = target.partition("#")
        linked = os.path.join(os.path.dirname(path), file) if file else path
        if not os.path.exists(linked) or (anchor and anchor not in anchors(linked)):
            broken.append((text.count("\n", 0, m.start()) + 1, target))
    return broken


def scratch_root(build):
    """A folder whose entries link to the checkout's, with `build` linked to the build."""
    folder = tempfile.mkdtemp(prefix="readme-examples-")
    for name in os.listdir(ROOT):
        if name in ("build", ".git"):
            continue
        os.symlink(os.path.join(ROOT, name), os.path.join(folder, name))
    os.symlink(os.path.abspath(build), os.path.join(folder, "build"))
    return folder


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file", nargs="?", default=os.path.join(ROOT, "README.md"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--skip-scripts", action="store_true")
    ap.add_argument("--timeout", type=float, default=120.0,
                    help="seconds an msp-sim example may take (the scripts take what they need)")
    args = ap.parse_args()

    with open(args.file, encoding="utf-8") as f:
        text = f.read()
    examples, shown, loose = parse(text)
    messages = troubleshooting_messages(text)
    name = os.path.basename(args.file)
    failures = []
    for line_no, target in broken_links(args.file, text):
        failures.append(f"{name}:{line_no}: the link {target} leads nowhere")
    for line_no in loose:
        failures.append(f"{name}:{line_no}: an example outside a fenced block is not checked")
    for line_no, path, text in shown:
        try:
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                held = f.read()
        except OSError as e:
            failures.append(f"{name}:{line_no}: {path} cannot be read: {e.strerror}")
            continue
        if held != text:
            failures.append(f"{name}:{line_no}: the block differs from {path}")
    if not examples:
        failures.append(f"{name}: no example commands found")

    if not os.path.isfile(os.path.join(args.build, "host", "msp-sim")):
        failures.append(f"no msp-sim in {args.build}/host: build it first")
        examples = []
    folder = scratch_root(args.build) if examples else None
    # A module folder set by the caller would take the place of the build's.
    env = {k: v for k, v in os.environ.items() if k != "MSP_MODULE_DIR"}
    # The scripts configure the build from the folder they lie in, which must be the checkout's:
    # reached through the scratch folder's links, it would be another source folder to cmake.
    script_env = dict(env, BUILD_DIR=os.path.abspath(args.build))
    ran, printed = 0, []
    for ex in examples:
        script = ex.command.startswith("bash scripts/")
        if args.skip_scripts and script:
            print(f"skipped  {ex.command}")
            continue
        try:
            p = subprocess.run(["bash", "-c", ex.command], cwd=ROOT if script else folder,
                               env=script_env if script else env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               timeout=None if script else args.timeout)
            code, err = p.returncode, p.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            code, err = None, f"not done after {args.timeout:g} s"
        ran += 1
        printed.append(err)
        if code == ex.expected:
            print(f"ok       {ex.command}")
            continue
        got = "did not end" if code is None else f"exited with {code}"
        tail = "\n".join("    " + l for l in err.strip().splitlines()[-5:])
        failures.append(f"{name}:{ex.line_no}: {ex.command}\n  {got}, not {ex.expected}"
                        + (f"\n{tail}" if tail else ""))

    if folder:
        shutil.rmtree(folder)  # the links go, not what they point to
    if examples:
        said = "\n".join(printed)
        for line_no, message in messages:
            if not message_pattern(message).search(said):
                failures.append(f"{name}:{line_no}: no example prints `{message}`")
    for f in failures:
        print("FAIL " + f)
    if failures:
        return 1
    print(f"{ran} examples ran as {name} says; {len(shown)} shown files match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
