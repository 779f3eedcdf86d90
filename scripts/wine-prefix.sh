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
# A program that crashes ends at once (no debugger is started). Programs
# named in AppDefaults below see the Windows version their name asks for.
set -euo pipefail
action=${1:?usage: wine-prefix.sh start|stop PREFIX}
display=${3:-}
export WINEPREFIX=${2:?usage: wine-prefix.sh start|stop PREFIX}
export WINEDEBUG=-all WINESERVER=/usr/lib/wine/wineserver64 WINELOADER=/usr/lib/wine/wine64
export WINEDLLOVERRIDES=mscoree,mshtml=
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
settings() {
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 0 /f >/dev/null
  # With WINEDEBUG=+relay, only the calls of MessageBoxA are traced: the
  # naisvc tests read the message boxes' texts and titles from them.
  "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /d 'user32.MessageBoxA' /f >/dev/null
  # Test programs that play one platform each: <name>.exe -> Wine's version name.
  for pair in pkt_nt351_test:nt351 pkt_nt4_test:nt40 pkt_win2k_test:win2k pkt_xp_test:winxp \
              pkt_vista_test:vista pkt_win7_test:win7 \
              pkt_win98_test:win98 pkt_win95_test:win95 pkt_winme_test:winme zarnpkt_sample:winxp \
              zarnu_uninstall_test:win2k; do
    "$wine" reg add "HKCU\\Software\\Wine\\AppDefaults\\${pair%%:*}.exe" /v Version /d "${pair#*:}" /f >/dev/null
  done
}
case "$action" in
  start)
    if [ -d "$WINEPREFIX" ]; then
      "$server" -k 2>/dev/null || true
      "$server" -w 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    fi
    # Wine makes the prefix on first use; let that finish, with every program
    # it started, before the server is kept: a second start-up would run a
    # second service control manager.
    "$wine" wineboot -i >/dev/null 2>&1
    timeout 120 "$server" -w || { "$server" -k; "$server" -w; }
    # The display driver is chosen when the first window needs it: set it
    # before any program of the kept server runs.
    if [ "$display" = windows ]; then
      "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
      timeout 60 "$server" -w || { "$server" -k; "$server" -w; }
    fi
    if [ "$display" = traced ]; then
      # The service control manager is started by the first program of the
      # kept server and reads RelayInclude when it starts: set it before.
      settings
      timeout 60 "$server" -w || { "$server" -k; "$server" -w; }
      "$server" -p </dev/null >/dev/null 2>&1
      trace="$WINEPREFIX/drive_c/services-trace.txt"
      : >"$trace"
      WINEDEBUG=+pid,+relay,+service "$wine" reg query 'HKCU\Software\Wine\Debug' </dev/null >/dev/null 2>>"$trace"
    else
      "$server" -p
      settings
    fi
    ;;
  stop)
    "$server" -k 2>/dev/null || true
    timeout 60 "$server" -w 2>/dev/null || true
    ;;
  *) echo "wine-prefix.sh: start or stop" >&2; exit 2 ;;
esac
