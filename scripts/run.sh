#!/usr/bin/env bash
# Builds, then runs the driver on a module (the test module until plants exist).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
"$build/host/msp-sim" describe "$build/modules/Testplant_msp.so"
