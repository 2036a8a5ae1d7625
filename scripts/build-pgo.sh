#!/usr/bin/env bash
# A Release build optimised with profile feedback into ${BUILD_DIR:-build-pgo}: an instrumented
# build of msp-sim and the modules runs each plant's README simulation, then the whole tree is
# built again with that profile. Extra arguments go to cmake's configure step (e.g.
# -DMSP_BENCH=ON). The simulation results are those of the plain Release build.
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-pgo}
jobs=${JOBS:-$(nproc)}
bash "$root/scripts/install-deps.sh"
modules=(Norvanth_msp Cravenna_msp Pellisand_msp Ludmere_msp Samquist_msp Obrelle_msp Fendrow_msp
         Tarnwick_msp)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMSP_PGO=generate "$@" >/dev/null
cmake --build "$build" -j"$jobs" --target msp-sim "${modules[@]}"

# Training: a profile of this build's own runs only.
find "$build" -name '*.gcda' -delete
sim=$build/host/msp-sim
train() { "$sim" run "$@" >/dev/null; }
train Norvanth --stop 2 --input 0=const:5
train Norvanth --stop 5 --input 0=step:1,2,6
train Cravenna --stop 10 --input 0=sine:20,0.25,0
train Pellisand --stop 5 --input 0=const:90
train Ludmere --stop 4 --input 0=sine:0.6,0.5,0
train Samquist --stop 20 --input 0=const:10 --param 0=300 --param 1=300
train Obrelle --stop 5 --input 0=sine:0.006,0.5,0
train Fendrow --stop 10 --input 0=const:6 --input 1=sine:1,0.25,0
train Tarnwick --stop 2 --input 0=const:6 --input 1=sine:1,1,0
train Tarnwick --stop 2 --input 0=step:0,0.5,6 --input 1=sine:1,1,0

cmake -S "$root" -B "$build" -DMSP_PGO=use >/dev/null
cmake --build "$build" -j"$jobs"
