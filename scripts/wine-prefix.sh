#!/usr/bin/env bash
# Makes a fresh Wine prefix for the Windows tests and keeps its wineserver
# running (each program then starts in a fraction of a second):
#   wine-prefix.sh start PREFIX    a new prefix, a persistent wineserver
#   wine-prefix.sh start PREFIX windows
#                                  the same, with Wine's null display driver:
#                                  programs get windows and messages without
#                                  a display (a message box then waits)
#   wine-prefix.sh start PREFIX traced
#                                  the same as the first, and the service
#                                  control manager, with every program it
#                                  starts, runs with WINEDEBUG=+pid,+relay,+service
#                                  and writes to PREFIX/drive_c/services-trace.txt
#                                  (C:\services-trace.txt): the calls of
#                                  MessageBoxA and the status reports of services
#   wine-prefix.sh stop PREFIX     ends that wineserver and waits for it
#   wine-prefix.sh base BASE       boots a prefix that nothing runs in but the
#                                  listing of test programs (scripts/wine-run.sh);
#                                  once: an existing BASE is kept
# Wine boots a prefix once per directory: every prefix started is a copy of
# wineprefix-base beside it (booted first if missing, with the settings
# below), which takes seconds where booting takes the better part of a
# minute. A prefix is there whole or not at all: one whose start fails or is
# interrupted is removed.
# A program that crashes ends at once (no debugger is started). Programs
# named in AppDefaults below see the Windows version their name asks for.
# Each stage says on standard error what it is waiting for.
set -euo pipefail
action=${1:?usage: wine-prefix.sh start|stop|base PREFIX}
display=${3:-}
export WINEPREFIX=${2:?usage: wine-prefix.sh start|stop|base PREFIX}
export WINEDEBUG=-all WINESERVER=/usr/lib/wine/wineserver64 WINELOADER=/usr/lib/wine/wine64
export WINEDLLOVERRIDES=mscoree,mshtml=
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
started=$SECONDS
say() { echo "wine-prefix.sh: $*" >&2; }
# Wine programs of the prefix run quietly and hold none of our output open
# (the wineserver and the services they start outlive this script).
quiet() { "$wine" "$@" </dev/null >/dev/null 2>&1; }
# What every prefix has, set in the booted one: one registry import.
#   settings FILE   writes it, for reg import
settings() {
  {
    printf 'REGEDIT4\n\n'
    # A program that crashes ends (no debugger).
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n'
    printf '"Debugger"=""\n"Auto"="0"\n\n'
    # With WINEDEBUG=+relay, only the calls of MessageBoxA are traced: the
    # naisvc tests read the message boxes' texts and titles from them.
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Debug]\n"RelayInclude"="user32.MessageBoxA"\n\n'
    # Test programs that play one platform each: <name>.exe -> Wine's version name.
    for pair in pkt_nt351_test:nt351 pkt_nt4_test:nt40 pkt_win2k_test:win2k pkt_xp_test:winxp \
                pkt_vista_test:vista pkt_win7_test:win7 \
                pkt_win98_test:win98 pkt_win95_test:win95 pkt_winme_test:winme zarnpkt_sample:winxp \
                zarnu_uninstall_test:win2k; do
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s.exe]\n"Version"="%s"\n\n' "${pair%%:*}" "${pair#*:}"
    done
  } >"$1"
}
# The booted prefix's marker holds this: a base made otherwise is made again.
base_version="booted with settings 1"
# Waits for every program of WINEPREFIX to end, and their wineserver with them.
wait_server() {
  timeout "$1" "$server" -w 2>/dev/null || { "$server" -k 2>/dev/null || true; "$server" -w 2>/dev/null || true; }
}
# Ends the programs of the prefix in $1 and removes it.
discard() {
  [ -d "$1" ] || return 0
  WINEPREFIX=$1 "$server" -k 2>/dev/null || true
  WINEPREFIX=$1 timeout 60 "$server" -w 2>/dev/null || true
  rm -rf "$1"
}
# Boots the prefix $1 unless it is there: in a directory of its own, renamed
# to $1 once wineboot and everything it started have ended.
make_base() {
  local base=$1 making
  exec {lock}>"$base.lock"
  if ! flock -n "$lock"; then
    say "waiting for another boot of $base to end ..."
    flock "$lock"
  fi
  if [ "$(cat "$base/.booted" 2>/dev/null)" != "$base_version" ]; then
    making="$base.making.$$"
    trap 'discard "$making"' EXIT
    trap 'exit 130' INT TERM
    say "booting a Wine prefix in $base, once for this build directory: wineboot -i lays out" \
        "the registry and C:\\windows and starts the services (20 s to a minute or two) ..."
    WINEPREFIX=$making "$wine" wineboot -i </dev/null >/dev/null 2>&1
    say "waiting for the programs wineboot started (services, plug and play, explorer) to end ..."
    WINEPREFIX=$making wait_server 120
    say "setting what every test prefix has (reg import: no debugger, the relay trace's filter," \
        "the test programs' Windows versions) ..."
    settings "$making/settings.reg"
    WINEPREFIX=$making quiet reg import "Z:$making/settings.reg"
    rm -f "$making/settings.reg"
    WINEPREFIX=$making wait_server 120
    # Debian's Wine keeps the name of the prefix's server directory in the
    # prefix: each copy makes its own.
    rm -f "$making/wineserver"
    echo "$base_version" >"$making/.booted"
    rm -rf "$base"
    mv "$making" "$base"
    trap - EXIT INT TERM
  fi
  flock -u "$lock"
  exec {lock}>&-
}
case "$action" in
  base)
    make_base "$WINEPREFIX"
    ;;
  start)
    if [ -d "$WINEPREFIX" ]; then
      say "ending the programs of the earlier $WINEPREFIX and removing it ..."
      discard "$WINEPREFIX"
    fi
    base="$(dirname "$WINEPREFIX")/wineprefix-base"
    make_base "$base"
    # Until the prefix is made whole, a failure or an interruption removes it.
    trap 'rm -rf "$WINEPREFIX.copying.$$"; discard "$WINEPREFIX"' EXIT
    trap 'exit 130' INT TERM
    say "copying $base ..."
    # (Test listings may be running in it: its wineserver writes each
    # registry file whole, to a temporary file renamed over it.)
    cp -a "$base" "$WINEPREFIX.copying.$$"
    rm -f "$WINEPREFIX.copying.$$/wineserver" "$WINEPREFIX.copying.$$/.booted" "$WINEPREFIX.copying.$$"/reg*.tmp
    mv "$WINEPREFIX.copying.$$" "$WINEPREFIX"
    # The display driver is chosen when the first window needs it: set it
    # before any program of the kept server runs.
    if [ "$display" = windows ]; then
      say "choosing Wine's null display driver (a first session: wineboot and the services start and end) ..."
      quiet reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
      wait_server 60
    fi
    if [ "$display" = traced ]; then
      # The service control manager is started by the first program of the
      # kept server and reads RelayInclude when it starts.
      say "starting the kept wineserver, and the service control manager with its trace" \
          "(WINEDEBUG=+pid,+relay,+service) ..."
      "$server" -p </dev/null >/dev/null 2>&1
      trace="$WINEPREFIX/drive_c/services-trace.txt"
      : >"$trace"
      WINEDEBUG=+pid,+relay,+service "$wine" reg query 'HKCU\Software\Wine\Debug' </dev/null >/dev/null 2>>"$trace"
    else
      say "starting the kept wineserver and, with a first program, the services ..."
      "$server" -p </dev/null >/dev/null 2>&1
      quiet reg query 'HKCU\Software\Wine\Debug'
    fi
    trap - EXIT INT TERM
    say "$WINEPREFIX is ready ($((SECONDS - started)) s)"
    ;;
  stop)
    "$server" -k 2>/dev/null || true
    timeout 60 "$server" -w 2>/dev/null || true
    ;;
  *) echo "wine-prefix.sh: start, stop or base" >&2; exit 2 ;;
esac
