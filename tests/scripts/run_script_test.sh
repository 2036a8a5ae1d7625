#!/usr/bin/env bash
# Usage: run_script_test.sh ROOT BUILD. Runs ROOT/scripts/run.sh over BUILD, where msp-sim and the
# modules are built: its standard output must be the run's CSV, and its standard error empty (no
# build tool's line, no warning of the run).
set -euo pipefail
root=$1
build=$2
err=$(mktemp)
trap 'rm -f "$err"' EXIT
out=$(BUILD_DIR=$build bash "$root/scripts/run.sh" Norvanth --stop 0.01 --input 0=const:5 2>"$err")
status=0
if [ "${out%%$'\n'*}" != "time [s],out0 [],out1 []" ]; then
  echo "run.sh printed no CSV; it began: ${out:0:200}"
  status=1
fi
if [ "$(tail -n 1 <<<"$out" | cut -d, -f1)" != "0.01" ]; then
  echo "the CSV does not end at the stop time: $(tail -n 1 <<<"$out")"
  status=1
fi
if [ -s "$err" ]; then
  echo "run.sh wrote to standard error:"
  head -c 2000 "$err"
  status=1
fi
exit "$status"
