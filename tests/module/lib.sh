# Helpers of the rig's scenarios (busybox sh). A scenario calls fail for
# each thing that is wrong; finish prints its one result line.
fails=0

# busybox's shell prefers its own applets: the real tools by their paths.
ip() { /sbin/ip "$@"; }
ethtool() { /sbin/ethtool "$@"; }
modprobe() { /sbin/modprobe "$@"; }
rmmod() { /sbin/rmmod "$@"; }
lsmod() { /sbin/lsmod "$@"; }

fail() {
  echo "  FAIL: $*"
  fails=$((fails + 1))
}

finish() {
  if [ "$fails" -eq 0 ]; then
    echo "RIG-RESULT $1 PASS"
  else
    echo "RIG-RESULT $1 FAIL ($fails)"
  fi
}

# check DESCRIPTION COMMAND...: the command must succeed.
check() {
  desc=$1
  shift
  "$@" >/dev/null 2>&1 || fail "$desc"
}

# refute DESCRIPTION COMMAND...: the command must fail.
refute() {
  desc=$1
  shift
  ! "$@" >/dev/null 2>&1 || fail "$desc"
}

# expect_text DESCRIPTION EXPECTED ACTUAL
expect_text() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    echo "  --- expected"
    printf '%s\n' "$2" | sed 's/^/  |/'
    echo "  --- got"
    printf '%s\n' "$3" | sed 's/^/  |/'
  fi
}

# console LINE...: runs the console on those lines as input; its standard
# output in $out, standard error in $err, exit status in $status.
console() {
  printf '%s\n' "$@" >/tmp/console.in
  trunxctl </tmp/console.in >/tmp/console.out 2>/tmp/console.err
  status=$?
  out=$(cat /tmp/console.out)
  err=$(cat /tmp/console.err)
}

# has TEXT COMMAND...: the command's output contains TEXT.
has() {
  text=$1
  shift
  "$@" 2>&1 | grep -qF -- "$text"
}

# wait_for SECONDS COMMAND...: retries the command every 0.2 s.
wait_for() {
  n=$(($1 * 5))
  shift
  while [ "$n" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
    n=$((n - 1))
  done
  return 1
}

loaded() { [ -e /sys/class/net/trunx ]; }

# expect_status DESCRIPTION STATUS CODE [ARG...]: the module answers the
# request (trunxreq CODE ARG...) with that status.
expect_status() {
  desc=$1
  want=$2
  shift 2
  expect_text "$desc: status" "$want" "$(trunxreq "$@" 2>&1)"
}

# ifindex NAME: the interface's index, empty when there is none.
ifindex() { cat "/sys/class/net/$1/ifindex" 2>/dev/null; }

# watch_links / unwatch_links: every link event between them, in /tmp/events.
watch_links() {
  ip -o monitor link >/tmp/events 2>&1 &
  watcher=$!
  sleep 0.3
}
unwatch_links() {
  sleep 0.5
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
}
# went_down NAME: an event of the watch shows the interface without UP.
went_down() {
  grep -E "^[0-9]+: $1[:@]" /tmp/events | grep -qvE '[<,]UP[,>]'
}
