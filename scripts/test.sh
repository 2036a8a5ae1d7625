#!/usr/bin/env bash
# Builds everything and runs the whole test suite (${JOBS:-all cores} jobs for both).
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$@"
cd "$build"
# Undefined behaviour found in a sanitizer build fails its test instead of passing with a report.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# A build whose cache turned the tests off (-DMSP_TESTS=OFF given once) has none to run: that is
# no pass.
ctest --output-on-failure --no-tests=error -j"${JOBS:-$(nproc)}" --timeout 600
