#!/usr/bin/env bash
# naisvc under Wine against the stand-ins, in a prefix of its own
# (build/win64/naisvc-prefix):
#   naisvc-wine.sh start   build, make the prefix, start the DMI service
#                          provider, lay out 8 adapters of the maker in the
#                          stand-in driver and install and start naisvc
#   naisvc-wine.sh dmils   list every attribute of every adapter row
#   naisvc-wine.sh stop    stop naisvc and end the prefix's programs
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="$PWD/build/win64/naisvc-prefix"
bin="$PWD/build/win64/bin"
run() { bash scripts/wine-run.sh "$prefix" "$@"; }
case "${1:-}" in
  start)
    # Each stage says on standard error what it is waiting for.
    say() { echo "naisvc-wine.sh: $*" >&2; }
    say "checking the Debian packages (scripts/setup.sh) ..."
    bash scripts/setup.sh
    say "building naisvc, WCDMI.DLL, the DMI service provider and tools, the stand-in driver" \
        "(cmake --build --preset win64; minutes the first time) ..."
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 --target naisvc WCDMI dmisp dmils naisim >/dev/null
    say "making a Wine prefix in $prefix ..."
    bash scripts/wine-prefix.sh start "$prefix"
    rm -f "$bin/dmisp.db"
    say "starting the DMI service provider (dmisp.exe, a process of its own that keeps running) ..."
    setsid -f bash scripts/wine-run.sh "$prefix" "$bin/dmisp.exe" >/dev/null 2>&1
    say "laying out 8 of the maker's adapters in the stand-in driver (naisim.exe installs and starts it) ..."
    run "$bin/naisim.exe"
    say "installing and starting naisvc (naisvc -I waits 5 s between the two) ..."
    run "$bin/naisvc.exe" -I
    say "waiting for the service control manager to report naisvc RUNNING (up to 10 s) ..."
    for _ in $(seq 50); do
      run sc query "Vozedaz Ozidude Zazivozozuzarud" | grep -q RUNNING && break
      sleep 0.2
    done
    run sc query "Vozedaz Ozidude Zazivozozuzarud" | grep STATE
    ;;
  dmils)
    run "$bin/dmils.exe" | tr -d '\r'
    ;;
  stop)
    run "$bin/naisvc.exe" -G || true
    sleep 2
    bash scripts/wine-prefix.sh stop "$prefix"
    ;;
  *) echo "usage: naisvc-wine.sh start|dmils|stop" >&2; exit 2 ;;
esac
