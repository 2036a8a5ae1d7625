#!/usr/bin/env bash
# Usage: install_deps_test.sh ROOT. Runs ROOT/scripts/install-deps.sh on a machine that lacks a
# package and a locale, with package tools that talk on standard output as apt-get does: the
# script's standard output must stay empty, its standard error be one line, and the tools' output
# be in the log. A failing tool must show the log's end and fail the script.
set -euo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
# Every package but ccache is installed; no locale is.
cat >"$tmp/bin/dpkg-query" <<'FAKE'
#!/bin/sh
for a; do p=$a; done
[ "$p" = ccache ] || printf 'install ok installed'
FAKE
printf '#!/bin/sh\necho C.utf8\n' >"$tmp/bin/locale"
printf '#!/bin/sh\necho "Reading package lists... $*"\n[ -z "$FAIL_APT" ]\n' >"$tmp/bin/apt-get"
printf '#!/bin/sh\necho "compiling $*"\n' >"$tmp/bin/localedef"
printf '#!/bin/sh\nexec "$@"\n' >"$tmp/bin/sudo"
chmod +x "$tmp/bin"/*
status=0
run() { PATH=$tmp/bin:$PATH BUILD_DIR=$tmp/build bash "$root/scripts/install-deps.sh" >"$tmp/out" 2>"$tmp/err"; }

run || { echo "install-deps.sh failed: $(cat "$tmp/err")"; status=1; }
if [ -s "$tmp/out" ]; then
  echo "install-deps.sh wrote to standard output: $(head -c 500 "$tmp/out")"
  status=1
fi
if [ "$(wc -l <"$tmp/err")" -ne 1 ] || ! grep -q 'installing the packages ccache and the locales de_DE fr_FR' "$tmp/err"; then
  echo "standard error is not the one line saying what is installed: $(head -c 500 "$tmp/err")"
  status=1
fi
if ! grep -q 'Reading package lists... install -y -qq ccache' "$tmp/build/install-deps.log" ||
   ! grep -q 'compiling -i fr_FR' "$tmp/build/install-deps.log"; then
  echo "the log lacks the tools' output"
  status=1
fi

if FAIL_APT=1 run; then
  echo "a failing apt-get did not fail the script"
  status=1
fi
if [ -s "$tmp/out" ] || ! grep -q 'Reading package lists' "$tmp/err"; then
  echo "a failing apt-get's output is not on standard error: $(head -c 500 "$tmp/err")"
  status=1
fi
exit "$status"
