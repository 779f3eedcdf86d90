#!/usr/bin/env bash
# Runs a Windows program that reads a frame through ZARNPKT from the stand-in
# protocol driver, with zarnsim_frame.exe beside it to deliver that frame once
# the program's read waits (the stand-in has no network of its own):
#   run-with-frame.sh [--import FILE.reg] PREFIX path/to/zarnsim_frame.exe program.exe [args...]
# --import first puts the registry file into the prefix (reg import), so that
# the program meets the adapters it names whatever earlier programs of the
# prefix left there.
# Exit status: the program's; 1 if it succeeded but no frame was delivered.
set -euo pipefail
usage="usage: run-with-frame.sh [--import FILE.reg] PREFIX zarnsim_frame.exe program.exe [args...]"
import=
if [ "${1:-}" = --import ]; then
  import=${2:?$usage}
  shift 2
fi
prefix=${1:?$usage}
feeder=${2:?$usage}
shift 2
run="$(dirname "$0")/../../scripts/wine-run.sh"
if [ -n "$import" ]; then
  bash "$run" "$prefix" reg import "Z:$(realpath "$import")" >/dev/null 2>&1 ||
    { echo "run-with-frame.sh: reg import of $import failed" >&2; exit 1; }
fi
# The feeder's words come after the program's, not in the middle of them.
said=$(mktemp)
trap 'rm -f "$said"' EXIT
bash "$run" "$prefix" "$feeder" >"$said" 2>&1 &
feeder_pid=$!
status=0
bash "$run" "$prefix" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  # The program ended without reading: the feeder would wait its minute out.
  kill "$feeder_pid" 2>/dev/null || true
  wait "$feeder_pid" 2>/dev/null || true
  exit "$status"
fi
fed=0
wait "$feeder_pid" || fed=$?
cat "$said"
[ "$fed" -eq 0 ] || exit 1
