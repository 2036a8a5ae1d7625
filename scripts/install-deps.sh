#!/usr/bin/env bash
# Installs the Debian packages the build and the test oracles need; safe to run twice. Nothing goes
# to standard output, which `run.sh > file.csv` keeps for the table: one line on standard error
# says what is being installed, and the package tools' whole output goes to
# ${BUILD_DIR:-build}/install-deps.log (shown on standard error when they fail).
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
log=$build/install-deps.log
pkgs=(cmake g++ make ninja-build clang-format clang-tidy libgtest-dev libbenchmark-dev libsuitesparse-dev
      libsundials-dev liblapack-dev ccache locales)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Two decimal-comma locales, so that the tests of numbers under a host's locale run here too.
locales=()
for l in de_DE fr_FR; do
  locale -a 2>/dev/null | grep -qx "$l.utf8" || locales+=("$l")
done
[ ${#missing[@]} -eq 0 ] && [ ${#locales[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
mkdir -p "$build"
: >"$log"
# Runs a command with its output in the log; on failure shows the log's end and stops.
logged() {
  if ! "$@" >>"$log" 2>&1; then
    echo "install-deps.sh: '$*' failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}
what=()
[ ${#missing[@]} -gt 0 ] && what+=("the packages ${missing[*]}")
[ ${#locales[@]} -gt 0 ] && what+=("the locales ${locales[*]}")
echo "install-deps.sh: installing ${what[0]}${what[1]:+ and ${what[1]}} (log: $log)" >&2
if [ ${#missing[@]} -gt 0 ]; then
  logged "${sudo_cmd[@]}" apt-get update -qq
  logged "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
for l in "${locales[@]}"; do
  logged "${sudo_cmd[@]}" localedef -i "$l" -f UTF-8 "$l.UTF-8"
done
