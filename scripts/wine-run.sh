#!/usr/bin/env bash
# Runs a Windows x86-64 program under Wine in the given prefix, quietly:
#   wine-run.sh PREFIX program.exe [args...]
# The tests' emulator (CMAKE_CROSSCOMPILING_EMULATOR); scripts/wine-prefix.sh
# makes the prefix.
set -euo pipefail
export WINEPREFIX=${1:?usage: wine-run.sh PREFIX program [args...]}
shift
export WINEDEBUG=${WINEDEBUG:--all}
export WINESERVER=/usr/lib/wine/wineserver64 WINELOADER=/usr/lib/wine/wine64
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec /usr/lib/wine/wine64 "$@"
