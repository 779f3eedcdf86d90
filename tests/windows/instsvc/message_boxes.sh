#!/usr/bin/env bash
# naisvc's message boxes, text, title, owner and type, read from Wine's relay
# trace of user32.MessageBoxA (the prefix's RelayInclude names only it; the
# trace goes to each program's Unix standard error), of naisvc run from the
# command line; with them its exit code and output, and the order of its
# pauses and service calls (while this runs, RelayInclude names Sleep and
# the service calls of installing and removing too). The boxes of the
# service process: service_inside_test.cc.
#   message_boxes.sh PREFIX BIN
set -euo pipefail
prefix=$1 bin=$2
here=$(cd "$(dirname "$0")" && pwd)
run() { bash "$here/../../../scripts/wine-run.sh" "$prefix" "$@"; }
service="Vozedaz Ozidude Zazivozozuzarud"
failures=0

# Runs naisvc with these arguments: its boxes in $shown, its exit code in
# $code, its standard output in $out, its pauses (in ms) and service calls
# in order in $called ("Sleep 5000|ControlService 1|...").
show() {
  local trace
  trace=$(mktemp)
  out=$(WINEDEBUG=+relay run "$bin/naisvc.exe" "$@" 2>"$trace") && code=0 || code=$?
  out=$(printf '%s' "$out" | tr -d '\r')
  shown=$(sed -n 's/.*Call user32\.MessageBoxA(\([0-9a-f]*\),[0-9a-f]* "\([^"]*\)",[0-9a-f]* "\([^"]*\)",\([0-9a-f]*\)).*/\1|\2|\3|\4/p' "$trace" |
    tr -d '\r')
  called=$(tr -d '\r' <"$trace" | sed -n -e 's/.*Call KERNEL32\.Sleep(\([0-9a-f]*\)).*/Sleep \1/p' \
                                   -e 's/.*Call advapi32\.ControlService([0-9a-f]*,\([0-9a-f]*\),.*/ControlService \1/p' \
                                   -e 's/.*Call advapi32\.\(CreateServiceA\|StartServiceA\|DeleteService\)(.*/\1/p' |
    while read -r call arg; do
      if [ -n "$arg" ]; then echo "$call $((16#$arg))"; else echo "$call"; fi
    done | paste -sd'|')
  rm -f "$trace"
}

# The boxes naisvc shows with these arguments, one line each: owner|text|title|type.
boxes() {
  show "$@"
  printf '%s\n' "$shown"
}

expect() {  # what, wanted lines, got lines
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    printf 'FAILED: %s\n  wanted:\n%s\n  got:\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

relay_include='user32.MessageBoxA;kernel32.Sleep;advapi32.CreateServiceA;advapi32.StartServiceA;advapi32.ControlService;advapi32.DeleteService'
run reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /d "$relay_include" /f >/dev/null

state() { run sc query "$service" 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *\([0-9]\).*/\1/p'; }
remove() {
  run "$bin/naisvc.exe" -G >/dev/null 2>&1 || true
  for _ in $(seq 50); do [ "$(state)" != 4 ] && [ "$(state)" != 3 ] && break; sleep 0.2; done
  run sc delete "$service" >/dev/null 2>&1 || true
  for _ in $(seq 50); do [ -z "$(state)" ] && break; sleep 0.2; done
}

# naisvc's log of the command line runs: in our current directory.
work=$(mktemp -d)
cd "$work"

# The provider, fresh and without knobs; the adapters, with a ninth of the maker listed.
rm -f "$bin/dmisp.db"
run reg delete 'HKLM\Software\ZarnSim\DmiServiceProvider' /f >/dev/null 2>&1 || true
bash "$here/../../../scripts/wine-run.sh" "$prefix" "$bin/dmisp.exe" >/dev/null 2>&1 &
provider=$!
trap 'remove; run sc delete Clash >/dev/null 2>&1 || true; rm -rf "$work"; kill $provider 2>/dev/null || true; wait $provider 2>/dev/null || true
      run reg add "HKCU\\Software\\Wine\\Debug" /v RelayInclude /d user32.MessageBoxA /f >/dev/null' EXIT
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

# Installing while the entry stays (it runs): 200 tries 100 ms apart, then the box.
started=$(date +%s%N)
show -W
took=$((($(date +%s%N) - started) / 1000000))
expect "installing over an entry that does not go" \
  "00000000|Service database has been locked, please reboot|$service|00000000 exit 0" "$shown exit $code"
expect "... after waiting 200 x 100 ms" "yes" "$([ "$took" -ge 19500 ] && echo yes || echo "no: $took ms")"

# Another service with naisvc's display name: the manager refuses the entry.
remove
run sc create Clash binPath= 'C:\windows\system32\notepad.exe' DisplayName= "$service" >/dev/null
rm -f Errlog.txt
show -W
expect "installing when the display name is taken" \
  "00000000|Create service error!|$service|00000000 exit 1" "$shown exit $code"
expect "... and its log entry" "Install service error! ErrNum = 1078." \
  "$(tr -d '\r\n' <Errlog.txt 2>/dev/null | sed 's/^.\{24\} \(Install service error!\) .* \(ErrNum = [0-9-]*\.\)$/\1 \2/')"
expect "... and nothing installed" "" "$(state)"
run sc delete Clash >/dev/null

# Installing and starting: the 5 s pause between the two (Wine's lock status
# query fails: its box comes first). Removing the running service: it is
# stopped before it is deleted, then the 5 s pause.
remove
show -I
expect "installing and starting: the pause between them" \
  "CreateServiceA|Sleep 5000|StartServiceA exit 0" "$called exit $code"
for _ in $(seq 75); do [ "$(state)" = 4 ] && break; sleep 0.2; done
expect "... and the service runs" "4" "$(state)"
show -U
expect "removing the running service: stopped, deleted, then the pause" \
  "ControlService 1|DeleteService|Sleep 5000|| exit 0" "$called|$out|$shown exit $code"
for _ in $(seq 75); do [ -z "$(state)" ] && break; sleep 0.2; done
expect "... and it is gone" "" "$(state)"

# Removing what is not installed: a line on standard output, no box, at once.
show -U
expect "removing a service that is not installed" "Remove service error.| exit 0" "$out|$shown exit $code"

[ "$failures" -eq 0 ]
