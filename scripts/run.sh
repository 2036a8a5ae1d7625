#!/usr/bin/env bash
# Builds what a run needs (msp-sim and the eight plant modules, no tests), then simulates the
# air-levitation plant for 2 s with a constant input of 5 and prints its outputs as CSV. Extra
# arguments replace the default simulation arguments. The build says one line when it has work
# to do and nothing when it has none; its log is kept in the build folder and shown on failure.
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# Configured once (a configure that fails leaves a cache but no build files): a later build
# configures again by itself where a CMakeLists.txt has changed.
if [ ! -f "$build/CMakeCache.txt" ] ||
   { [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; }; then
  echo "run.sh: configuring $build; the first build of msp-sim and the modules takes minutes" >&2
  bash "$root/scripts/configure.sh"
fi
targets=(msp-sim Norvanth_msp Cravenna_msp Pellisand_msp Ludmere_msp Samquist_msp Obrelle_msp
         Fendrow_msp Tarnwick_msp)
log=$build/run-build.log
: >"$log"
status=0
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]}" 2>&1 | {
  said=
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [ -z "$said" ] && [[ $line == *Building* || $line == *Linking* ]]; then
      echo "run.sh: building msp-sim and the modules (log: $log)" >&2
      said=1
    fi
  done
} || status=$?
if [ "$status" -ne 0 ]; then
  # The log less the build tools' progress lines: the compiler's messages.
  grep -Ev '^(\[ *[0-9]+%\]|\[[0-9]+/[0-9]+\]|ninja: |g?make(\[[0-9]+\])?: )' "$log" >&2 || true
  echo "run.sh: the build failed; its whole log is $log" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  set -- Norvanth --stop 2 --input 0=const:5
fi
"$build/host/msp-sim" run "$@"
