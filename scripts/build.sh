#!/usr/bin/env bash
# Configures and builds everything into ${BUILD_DIR:-build} with ${JOBS:-all cores} jobs; extra
# arguments go to cmake's configure step.
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/configure.sh" "$@"
cmake --build "$build" -j"${JOBS:-$(nproc)}"
