#!/usr/bin/env python3
"""Fails when a source directory includes a directory above it.

The layers, lowest first (a directory may include itself and every layer below it; directories
of one layer, split by |, may not include each other):
  runtime/foundation
  runtime/engine
  runtime/solvers/evaluators
  runtime/solvers/nonlinear
  runtime/solvers/init
  runtime/transforms/timing
  runtime/transforms/stages | runtime/transforms/local
  runtime/simulator | runtime/multibody
  runtime/contact (above runtime/multibody only)
  bridge
  plants
All of runtime/solvers lies below all of runtime/transforms. A source of runtime/ outside these
directories (such as one directly in runtime/solvers/) fails too: it would go unchecked.
host/'s top-level headers are the platform interface and may be included from anywhere; host/
itself includes only host/. Tests and benchmarks may include anything.
"""
import os
import re
import sys

RANK = {
    "runtime/foundation": 0,
    "runtime/engine": 1,
    "runtime/solvers/evaluators": 2,
    "runtime/solvers/nonlinear": 3,
    "runtime/solvers/init": 4,
    "runtime/transforms/timing": 5,
    "runtime/transforms/stages": 6,
    "runtime/transforms/local": 6,
    "runtime/simulator": 7,
    "runtime/multibody": 7,
    "runtime/contact": 8,
    "bridge": 9,
    "plants": 10,
}
# Pairs a rank alone would allow: contact builds on the mechanism runtime, not the simulator.
APART = {("runtime/contact", "runtime/simulator")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def owner(path):
    """The layer directory a repository path belongs to, or None."""
    for d in sorted(RANK, key=len, reverse=True):
        if path == d or path.startswith(d + "/"):
            return d
    if path.startswith("host/"):
        return "host"
    return None


def allowed(src, dst, target):
    if dst == src:
        return True
    if dst == "host":
        # The platform interface: host/*.h, not the driver's or the library's internals.
        return src == "host" or "/" not in target[len("host/"):]
    if src == "host" or dst is None:
        return src != "host" or dst == "host"
    if (src, dst) in APART:
        return False
    return RANK[dst] < RANK[src]


def main(root):
    bad = []
    sources = 0
    for top in ("runtime", "bridge", "plants", "host"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".h", ".hpp", ".c", ".cpp", ".inc")):
                    continue
                sources += 1
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                src = owner(rel)
                if src is None and rel.startswith("runtime/"):
                    bad.append(f"{rel}: lies in no ranked directory")
                    continue
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    dst = owner(target)
                    if dst is None and "/" not in target:
                        continue  # a header beside the source
                    if dst is None and target.startswith("runtime/"):
                        bad.append(f"{rel}: includes {target}, in no ranked directory")
                        continue
                    if src == "plants" and dst == "plants" and \
                            target.split("/")[1] != rel.split("/")[1]:
                        bad.append(f"{rel}: includes another plant's {target}")
                    elif not allowed(src, dst, target):
                        bad.append(f"{rel}: {src} may not include {target}")
    if not sources:
        # A root that is no checkout would pass with nothing checked.
        print(f"layering: no sources under {root}")
        return 1
    for line in sorted(bad):
        print(line)
    print(f"layering: {len(bad)} include(s) break the order")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
