#!/usr/bin/env bash
# Builds, then runs the driver on a module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
echo "msp-sim is not built yet"
