#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the project's own sources with the compile commands of a
# build directory (configured here when it has none). Arguments: path regexes to limit the run,
# e.g. `bash scripts/tidy.sh bridge/ plants/`; tests are not checked. BUILD_DIR (default build-tidy) and JOBS (default 2).
set -euo pipefail
cd -- "$(dirname -- "$0")/.."
build=${BUILD_DIR:-build-tidy}
jobs=${JOBS:-2}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14)
# The checkout's path as a regex that matches it literally: it may hold $, +, ( or other signs.
root_re=$(printf '%s' "$PWD" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
filter="^$root_re/(runtime|bridge|plants|host)/"
if [ $# -gt 0 ]; then filter="($(IFS='|'; echo "$*"))"; fi
# A filter that names no compiled source (a header, a typo, a database made under another path of
# the checkout) would check nothing and read as 0 findings.
sources=$(python3 - "$build/compile_commands.json" "$filter" <<'PY'
import json, os, re, sys
r = re.compile(sys.argv[2])
db = json.load(open(sys.argv[1]))
print(sum(1 for e in db if r.search(os.path.normpath(os.path.join(e["directory"], e["file"])))))
PY
)
if [ "$sources" -eq 0 ]; then
  echo "clang-tidy: no source compiled in $build matches $filter" \
    "(a header is checked through the sources that include it)" >&2
  exit 1
fi
out=$(mktemp)
trap 'rm -f "$out" "$out.err"' EXIT
status=0
"$runner" -quiet -p "$build" -j "$jobs" "$filter" 2>"$out.err" | sed 's/\x1b\[[0-9;]*m//g' >"$out" || status=$?
# Only diagnostics about the project's own files count (a header's once).
grep -E "^$root_re/(runtime|bridge|plants|host)/.*(warning|error):" "$out" | sort -u | tee "$out.found" || true
n=$(wc -l <"$out.found")
rm -f "$out.found"
# A file clang-tidy could not check is no clean file: its failure (a compile command it cannot
# follow) would otherwise read as 0 findings.
if [ "$status" -ne 0 ] && [ "$n" -eq 0 ]; then
  grep -hE "error|Error" "$out" "$out.err" | head -20 >&2 || true
  echo "clang-tidy: failed (exit $status) without a finding" >&2
  exit 1
fi
echo "clang-tidy: $n finding(s)"
[ "$n" -eq 0 ]
