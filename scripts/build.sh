#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build} with ${JOBS:-all cores} jobs; extra arguments go
# to cmake's configure step.
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}"
