#!/usr/bin/env bash
# Installs what the build needs and configures ${BUILD_DIR:-build} as ${BUILD_TYPE:-RelWithDebInfo};
# extra arguments go to cmake. A new build folder is set up for Ninja, whose build with nothing to
# do takes about a second where make's takes half a minute; one that exists keeps its generator
# (cmake refuses to change it), and CMAKE_GENERATOR, when set, chooses another.
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && [ -z "${CMAKE_GENERATOR:-}" ]; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  "$@" >/dev/null
