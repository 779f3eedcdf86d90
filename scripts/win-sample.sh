#!/usr/bin/env bash
# Builds ZARNPKT.DLL, the stand-in drivers and the sample program for Windows
# x86-64, and runs the sample under Wine in a prefix of its own, playing
# Windows XP with the stand-in's adapters installed in its registry: it lists
# them through the library, opens one, asks its address and reads one frame.
# Each stage says on standard error what it is waiting for; standard output
# is the sample's.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "win-sample.sh: $*" >&2; }
say "checking the Debian packages (scripts/setup.sh) ..."
bash scripts/setup.sh >&2
say "building ZARNPKT.DLL, the stand-in drivers and the sample with MinGW-w64" \
    "(cmake --build --preset win64 --target zarnpkt_sample; minutes the first time, libpcap's sources included) ..."
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target zarnpkt_sample >/dev/null
prefix="$PWD/build/win64/sample-prefix"
say "making a Wine prefix in $prefix ..."
bash scripts/wine-prefix.sh start "$prefix"
trap 'say "ending the programs of the prefix (its services, the stand-in driver) ..."
      bash scripts/wine-prefix.sh stop "$prefix"' EXIT
say "adding the stand-in's adapters to the prefix's registry (reg import) ..."
bash scripts/wine-run.sh "$prefix" reg import "Z:$PWD/sim/windows/stand_in_adapters.reg" >/dev/null 2>&1
say "running the sample: its first call installs and starts the stand-in protocol driver" \
    "(a service of the prefix's service control manager); zarnsim_frame.exe plays the network" \
    "and delivers the frame it reads ..."
bash sim/windows/run-with-frame.sh "$prefix" build/win64/bin/zarnsim_frame.exe build/win64/bin/zarnpkt_sample.exe "$@"
