#!/usr/bin/env bash
# Runs a Windows x86-64 program under Wine in the given prefix, quietly:
#   wine-run.sh PREFIX program.exe [args...]
# The tests' emulator (CMAKE_CROSSCOMPILING_EMULATOR); scripts/wine-prefix.sh
# makes the prefix. A prefix that is not there is not made here (Wine would
# leave a half-booted one): start it first.
# Listing a test program's tests (program --gtest_list_tests, as the build
# does to learn them) runs none and changes nothing: it runs in the booted
# prefix wineprefix-base beside PREFIX, made if missing, so that the tests are
# known before any test prefix is started.
set -euo pipefail
export WINEPREFIX=${1:?usage: wine-run.sh PREFIX program [args...]}
shift
if [ "${2:-}" = --gtest_list_tests ] && [ $# -eq 2 ]; then
  WINEPREFIX="$(dirname "$WINEPREFIX")/wineprefix-base"
  bash "$(dirname "$0")/wine-prefix.sh" base "$WINEPREFIX"
elif [ ! -d "$WINEPREFIX" ]; then
  echo "wine-run.sh: no Wine prefix $WINEPREFIX: start it with scripts/wine-prefix.sh start $WINEPREFIX" >&2
  exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINESERVER=/usr/lib/wine/wineserver64 WINELOADER=/usr/lib/wine/wine64
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec /usr/lib/wine/wine64 "$@"
