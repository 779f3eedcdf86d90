#!/usr/bin/env bash
# scripts/setup.sh and scripts/run.sh against a package database of the
# test's own: which dpkg states count as installed, that apt-get is called only
# for what is missing, and that another package operation holding dpkg's lock
# is waited for, with a message naming it, before the run goes on.
#
# Nothing here touches the machine's packages or locks: dpkg-query reads the
# database named by DPKG_ADMINDIR (dpkg's own variable, from which setup.sh
# also takes the lock files), apt's lists directory is moved by APT_CONFIG,
# and apt-get and sudo are stubs first on PATH that record their arguments.
# The lock holder takes the same lock dpkg takes (fcntl, a write lock on the
# whole file).
#   setup_and_locks.sh SOURCE_DIR PRESET LOCK_HOLDER
set -euo pipefail
src=${1:?} preset=${2:?} holder_bin=${3:?}
work=$(mktemp -d)
holder_pid='' bg_pid=''
cleanup() {
  [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null || true
  [ -z "$bg_pid" ] || kill "$bg_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() {  # what, expected, actual
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}

# The stubs.
mkdir "$work/bin" "$work/lists"
export TRUNX_TEST_APT_LOG=$work/apt.log
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$TRUNX_TEST_APT_LOG"
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
chmod +x "$work/bin/apt-get" "$work/bin/sudo"
export PATH="$work/bin:$PATH"
echo "Dir::State::lists \"$work/lists/\";" >"$work/apt.conf"
export APT_CONFIG=$work/apt.conf
export DPKG_ADMINDIR=$work/dpkg
mkdir "$DPKG_ADMINDIR"
apt_calls() { cat "$TRUNX_TEST_APT_LOG" 2>/dev/null || true; }

mapfile -t packages < <(bash "$src/scripts/setup.sh" --list linux)
[ ${#packages[@]} -gt 1 ] || { echo "FAIL: setup.sh --list linux: ${packages[*]}"; exit 1; }
subject=${packages[0]}
timeout=$((${TRUNX_LOCK_WAIT:-1800}))

# dpkg's database: every package of the Linux profile installed, but the
# subject in STATE ("absent": dpkg has never heard of it).
write_status() {
  local state=$1 p st want
  : >"$DPKG_ADMINDIR/status"
  for p in "${packages[@]}"; do
    st=installed
    [ "$p" != "$subject" ] || st=$state
    [ "$st" != absent ] || continue
    want=install
    [ "$st" != config-files ] || want=deinstall
    {
      echo "Package: $p"
      echo "Status: $want ok $st"
      echo "Maintainer: Test <test@localhost>"
      echo "Architecture: $(dpkg --print-architecture)"
      echo "Version: 1.0"
      echo "Description: a package of the test's database"
      case "$st" in
        triggers-pending) echo "Triggers-Pending: /usr/share/trunx-test" ;;
        triggers-awaited) echo "Triggers-Awaited: trunx-test-trigger-owner" ;;
      esac
      echo
    } >>"$DPKG_ADMINDIR/status"
  done
  if [ "$state" = triggers-awaited ]; then
    printf '%s\n' "Package: trunx-test-trigger-owner" "Status: install ok triggers-pending" \
      "Maintainer: Test <test@localhost>" "Architecture: all" "Version: 1.0" \
      "Description: the package whose trigger is awaited" "Triggers-Pending: /usr/share/trunx-test" "" \
      >>"$DPKG_ADMINDIR/status"
  fi
  # The database must be one dpkg itself reads without complaint.
  local got
  got=$(dpkg-query -W -f='${db:Status-Status}' "$subject" 2>"$work/dpkg-query.err" || true)
  [ "$state" = absent ] || expect_eq "dpkg-query's state of $subject" "$state" "$got"
  [ ! -s "$work/dpkg-query.err" ] || [ "$state" = absent ] ||
    fail "dpkg-query complained about the test's database: $(cat "$work/dpkg-query.err")"
}

install_line="apt-get -o DPkg::Lock::Timeout=$timeout install -y --no-install-recommends $subject"
update_line="apt-get -o DPkg::Lock::Timeout=$timeout update"

# Each state of the subject, and the apt-get calls setup.sh makes for it.
while IFS='|' read -r state calls; do
  write_status "$state"
  rm -f "$TRUNX_TEST_APT_LOG"
  status=0
  bash "$src/scripts/setup.sh" linux >"$work/out" 2>"$work/err" || status=$?
  expect_eq "$state: setup.sh status" 0 "$status"
  case "$calls" in
    none) expected= ;;
    install) expected=$install_line ;;
    update+install) expected="$update_line"$'\n'"$install_line" ;;
  esac
  expect_eq "$state: apt-get calls" "$expected" "$(apt_calls)"
  if [ "$calls" = none ]; then
    expect_eq "$state: setup.sh output" "" "$(cat "$work/out" "$work/err")"
  fi
done <<'EOF'
installed|none
triggers-pending|none
triggers-awaited|none
half-configured|install
unpacked|install
half-installed|install
config-files|update+install
absent|update+install
EOF

# Waits until FILE holds a line matching the pattern, for at most two minutes
# (a bound on a hang, not a measured time).
wait_for_line() {  # file, pattern
  local i
  for ((i = 0; i < 1200; i++)); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
start_holder() {  # lock file
  : >"$work/holder.out"
  "$holder_bin" "$1" >"$work/holder.out" 2>&1 &
  holder_pid=$!
  wait_for_line "$work/holder.out" '^locked$' || { echo "FAIL: the holder did not lock $1: $(cat "$work/holder.out")"; exit 1; }
}
stop_holder() {
  kill "$holder_pid"
  wait "$holder_pid" 2>/dev/null || true
  holder_pid=
}

# setup.sh (and, below, run.sh) started while another process holds one of
# dpkg's locks: it says what it waits for, calls no apt-get meanwhile, and goes
# on once the lock is free.
printf 'CREATE AGGREGATOR team1\nSTATUS AGGREGATOR\n' >"$work/commands.txt"
while IFS='|' read -r lock command; do
  what="$command with $lock held"
  write_status absent
  rm -f "$TRUNX_TEST_APT_LOG"
  start_holder "$DPKG_ADMINDIR/$lock"
  case "$command" in
    setup.sh) bash "$src/scripts/setup.sh" linux >"$work/out" 2>"$work/err" & ;;
    run.sh) TRUNX_PRESET=$preset bash "$src/scripts/run.sh" "$work/commands.txt" >"$work/out" 2>"$work/err" & ;;
  esac
  bg_pid=$!
  if wait_for_line "$work/err" "waiting for another package operation to finish: $DPKG_ADMINDIR/$lock is held by process $holder_pid \(.*dpkg_lock_holder"; then
    kill -0 "$bg_pid" 2>/dev/null || fail "$what: it ended while the lock was held: $(cat "$work/err")"
    expect_eq "$what: apt-get calls while the lock is held" "" "$(apt_calls)"
  else
    fail "$what: no message naming the holder: $(cat "$work/err")"
  fi
  stop_holder
  status=0
  wait "$bg_pid" || status=$?
  bg_pid=
  expect_eq "$what: status" 0 "$status"
  grep -q "the other package operation has finished" "$work/err" || fail "$what: no word that it goes on: $(cat "$work/err")"
  expect_eq "$what: apt-get calls" "$update_line"$'\n'"$install_line" "$(apt_calls)"
  if [ "$command" = run.sh ]; then
    grep -q team1 "$work/out" || fail "$what: the console did not run: $(cat "$work/out" "$work/err")"
  fi
done <<'EOF'
lock|setup.sh
lock-frontend|run.sh
EOF

# A holder that does not let go: setup.sh gives up after TRUNX_LOCK_WAIT
# seconds, saying who holds the lock, and calls no apt-get.
write_status absent
rm -f "$TRUNX_TEST_APT_LOG"
start_holder "$DPKG_ADMINDIR/lock-frontend"
status=0
TRUNX_LOCK_WAIT=1 bash "$src/scripts/setup.sh" linux >"$work/out" 2>"$work/err" || status=$?
expect_eq "a lock never released: status" 1 "$status"
grep -q "gave up after 1 s (TRUNX_LOCK_WAIT): $DPKG_ADMINDIR/lock-frontend is held by process $holder_pid" "$work/err" ||
  fail "a lock never released: $(cat "$work/err")"
expect_eq "a lock never released: apt-get calls" "" "$(apt_calls)"
stop_holder

# run.sh with nothing missing, while the lock is held: no apt call, no wait
# (one would give up after 5 s), nothing but the console's own output.
write_status triggers-pending
rm -f "$TRUNX_TEST_APT_LOG"
start_holder "$DPKG_ADMINDIR/lock-frontend"
status=0
TRUNX_LOCK_WAIT=5 TRUNX_PRESET=$preset bash "$src/scripts/run.sh" "$work/commands.txt" >"$work/out" 2>"$work/err" || status=$?
stop_holder
expect_eq "run.sh, nothing missing: status" 0 "$status"
expect_eq "run.sh, nothing missing: apt-get calls" "" "$(apt_calls)"
expect_eq "run.sh, nothing missing: standard error" "" "$(cat "$work/err")"
grep -q team1 "$work/out" || fail "run.sh, nothing missing: the console did not run: $(cat "$work/out")"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "setup.sh and run.sh: dpkg states, apt-get calls and the lock wait checked"
