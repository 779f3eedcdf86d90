#!/usr/bin/env bash
# Runs a Windows program that reads a frame through ZARNPKT from the stand-in
# protocol driver, with zarnsim_frame.exe beside it to deliver that frame once
# the program's read waits (the stand-in has no network of its own):
#   run-with-frame.sh PREFIX path/to/zarnsim_frame.exe program.exe [args...]
# Exit status: the program's; 1 if it succeeded but no frame was delivered.
set -euo pipefail
prefix=${1:?usage: run-with-frame.sh PREFIX zarnsim_frame.exe program.exe [args...]}
feeder=${2:?usage: run-with-frame.sh PREFIX zarnsim_frame.exe program.exe [args...]}
shift 2
run="$(dirname "$0")/../../scripts/wine-run.sh"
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
