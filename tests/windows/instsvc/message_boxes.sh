#!/usr/bin/env bash
# naisvc's message boxes, text, title, owner and type, read from Wine's relay
# trace of user32.MessageBoxA (the prefix's RelayInclude names only it; the
# trace goes to each program's Unix standard error).
#   message_boxes.sh PREFIX BIN
set -euo pipefail
prefix=$1 bin=$2
here=$(cd "$(dirname "$0")" && pwd)
run() { bash "$here/../../../scripts/wine-run.sh" "$prefix" "$@"; }
service="Vozedaz Ozidude Zazivozozuzarud"
failures=0

# The boxes naisvc shows with these arguments, one line each: owner|text|title|type.
boxes() {
  WINEDEBUG=+relay run "$bin/naisvc.exe" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Call user32\.MessageBoxA(\([0-9a-f]*\),[0-9a-f]* "\([^"]*\)",[0-9a-f]* "\([^"]*\)",\([0-9a-f]*\)).*/\1|\2|\3|\4/p' |
    tr -d '\r'
}

expect() {  # what, wanted lines, got lines
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    printf 'FAILED: %s\n  wanted:\n%s\n  got:\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

state() { run sc query "$service" 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *\([0-9]\).*/\1/p'; }
remove() {
  run "$bin/naisvc.exe" -G >/dev/null 2>&1 || true
  for _ in $(seq 50); do [ "$(state)" != 4 ] && [ "$(state)" != 3 ] && break; sleep 0.2; done
  run sc delete "$service" >/dev/null 2>&1 || true
  for _ in $(seq 50); do [ -z "$(state)" ] && break; sleep 0.2; done
}

# The provider, fresh and without knobs; the adapters, with a ninth of the maker listed.
rm -f "$bin/dmisp.db"
run reg delete 'HKLM\Software\ZarnSim\DmiServiceProvider' /f >/dev/null 2>&1 || true
bash "$here/../../../scripts/wine-run.sh" "$prefix" "$bin/dmisp.exe" >/dev/null 2>&1 &
provider=$!
trap 'remove; kill $provider 2>/dev/null || true; wait $provider 2>/dev/null || true' EXIT
sleep 1
remove

run "$bin/naisim.exe" -ninth >/dev/null
expect "a ninth adapter of the maker" \
  "00000000|This component instrumentation only support up to 8 adapters|$service|00000000" "$(boxes -T)"

run "$bin/naisim.exe" >/dev/null
# Wine's QueryServiceLockStatusA fails: its box comes first.
expect "a start request for a service that is not installed" \
  "00000000|Service Database locked status query error|$service|00000000
00000000|Start service failed!|$service|00000000" "$(boxes -S)"

run "$bin/naisvc.exe" -W
run "$bin/naisvc.exe" -S >/dev/null 2>&1
for _ in $(seq 75); do [ "$(state)" = 4 ] && break; sleep 0.2; done
expect "the service runs" "4" "$(state)"
expect "started by hand while the service runs" \
  "00000000|You must shutdown another service before go ahead|$service|00000000" "$(boxes)"

[ "$failures" -eq 0 ]
