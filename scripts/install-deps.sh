#!/usr/bin/env bash
# Installs the Debian packages the build and the test oracles need; safe to run twice.
set -euo pipefail
pkgs=(cmake g++ make ninja-build clang-format clang-tidy libgtest-dev libbenchmark-dev libsuitesparse-dev
      libsundials-dev liblapack-dev ccache locales)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
# Two decimal-comma locales, so that the tests of numbers under a host's locale run here too.
for l in de_DE fr_FR; do
  if ! locale -a 2>/dev/null | grep -qx "$l.utf8"; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd localedef -i "$l" -f UTF-8 "$l.UTF-8"
  fi
done
