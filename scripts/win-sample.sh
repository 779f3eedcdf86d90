#!/usr/bin/env bash
# Builds ZARNPKT.DLL, the stand-in drivers and the sample program for Windows
# x86-64, and runs the sample under Wine in a prefix of its own, playing
# Windows XP with the stand-in's adapters installed in its registry: it lists
# them through the library, opens one, asks its address and reads one frame.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target zarnpkt_sample >/dev/null
prefix="$PWD/build/win64/sample-prefix"
echo "making a Wine prefix in $prefix ..."
bash scripts/wine-prefix.sh start "$prefix"
trap 'bash scripts/wine-prefix.sh stop "$prefix"' EXIT
bash scripts/wine-run.sh "$prefix" reg import "Z:$PWD/sim/windows/stand_in_adapters.reg" >/dev/null 2>&1
# zarnsim_frame.exe plays the network: it delivers the frame the sample reads.
bash sim/windows/run-with-frame.sh "$prefix" build/win64/bin/zarnsim_frame.exe build/win64/bin/zarnpkt_sample.exe "$@"
