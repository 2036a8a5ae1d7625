#!/usr/bin/env python3
"""Fails when a source directory includes a directory above it.

The layers, lowest first (a directory may include its own layer's directories only where they
are listed together as peers, and every layer below it):
  runtime/foundation
  runtime/engine
  runtime/transforms, runtime/solvers (peers)
  runtime/simulator | runtime/multibody (not peers)
  runtime/contact (above runtime/multibody only)
  bridge
  plants
host/'s top-level headers are the platform interface and may be included from anywhere; host/
itself includes only host/. Tests and benchmarks may include anything.
"""
import os
import re
import sys

RANK = {
    "runtime/foundation": 0,
    "runtime/engine": 1,
    "runtime/transforms": 2,
    "runtime/solvers": 2,
    "runtime/simulator": 3,
    "runtime/multibody": 3,
    "runtime/contact": 4,
    "bridge": 5,
    "plants": 6,
}
PEERS = {frozenset(("runtime/transforms", "runtime/solvers"))}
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
    if frozenset((src, dst)) in PEERS:
        return True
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
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    dst = owner(target)
                    if dst is None and "/" not in target:
                        continue  # a header beside the source
                    if src == "plants" and dst == "plants" and \
                            target.split("/")[1] != rel.split("/")[1]:
                        bad.append(f"{rel}: includes another plant's {target}")
                    elif not allowed(src, dst, target):
                        bad.append(f"{rel}: {src} may not include {target}")
    if not sources:
        # A root that is no checkout would pass with nothing checked.
        print(f"layering: no sources under {root}")
        return 1
    for line in bad:
        print(line)
    print(f"layering: {len(bad)} include(s) break the order")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
