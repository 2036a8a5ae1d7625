#!/usr/bin/env bash
# Builds, then simulates the air-levitation plant for 2 s with a constant input of 5 and prints
# its outputs as CSV. Extra arguments replace the default simulation arguments.
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" >&2
if [ $# -eq 0 ]; then
  set -- Norvanth --stop 2 --input 0=const:5
fi
"$build/host/msp-sim" run "$@"
