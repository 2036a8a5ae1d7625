#!/usr/bin/env bash
# Builds everything and runs the whole test suite (${JOBS:-all cores} jobs for both).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$@"
cd "$build"
ctest --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 600
