# Every error path of USE, COMMIT, DELETE and unload taken, under the debug
# kernel's fault injection. For each request, two walks:
#  - the module's own fault points, every one in turn: each allocation and
#    each change asked of a device, where the module asks its own fault
#    attribute (/sys/kernel/debug/fail_trunx, with its task filter on: only
#    the request's thread fails; `space` picks the k-th point);
#  - every fault point along the way (each slab and page allocation of the
#    request, in the module or in the kernel code it calls, and the module's
#    own points: /proc/thread-self/fail-nth): by default 25 of them, evenly
#    spread from a random start (printed), or every one with inject=all on
#    the kernel's command line (TRUNX_INJECT=all; hours).
# After each fault:
#  - a request that answers 0 did all of it: the devices are as a request
#    without a fault leaves them;
#  - one that answers anything else changed nothing: the devices are as they
#    were, and the walk goes on from there, so that the last run, which
#    meets no fault, shows the table and the devices still agree;
#  - the aggregator deleted, every port is back as it was.
# kmemleak's scan at the end of the boot finds what an error path leaked.
dbg=/sys/kernel/debug
samples=25
[ "$inject" != all ] || samples=0

# Allocations that may sleep too (failslab and fail_page_alloc skip them by
# default), of any order; no report of each fault in the kernel's log.
for knob in failslab/ignore-gfp-wait fail_page_alloc/ignore-gfp-wait fail_page_alloc/ignore-gfp-highmem; do
  echo N >"$dbg/$knob"
done
echo 0 >$dbg/fail_page_alloc/min-order
for knob in failslab fail_page_alloc; do echo 0 >"$dbg/$knob/verbose"; done

# load: the module, and its fault attribute set for the walks: a point fails
# only for a thread marked (trunxreq -F), once.
load() {
  modprobe trunx || fail "modprobe trunx"
  for knob in verbose=0 probability=100 interval=1 task-filter=Y; do
    echo "${knob#*=}" >"$dbg/fail_trunx/${knob%=*}" || fail "fail_trunx/${knob%=*}"
  done
}

# snapshot: every interface but lo and trunx, a line each: name (with its
# lower device), up or down, address, master, bond mode, VLAN id and
# egress map; sorted.
snapshot() {
  ip -d -o link show | awk '{
    name = $2; sub(/:$/, "", name)
    if (name == "lo" || name == "trunx") next
    line = name ($3 ~ /[<,]UP[,>]/ ? " up" : " down")
    for (i = 4; i <= NF; i++) {
      if ($i == "master") line = line " master=" $(i + 1)
      if ($i == "link/ether") line = line " " $(i + 1)
      if ($i == "bond" && $(i + 1) == "mode") line = line " bond=" $(i + 2)
      if ($i == "802.1Q" && $(i + 1) == "id") line = line " vlan=" $(i + 2)
      if ($i == "egress-qos-map") {
        for (i++; i <= NF && $i != "}"; i++) line = line " " $i
      }
    }
    print line
  }' | sort
}

team_a="CREATE AGGREGATOR fa|USE ADAPTER eth0|USE ADAPTER eth1|USE ADAPTER eth2|ATTACH ADAPTER eth0 TO fa
|ATTACH ADAPTER eth1 TO fa|CREATE VADAPTER fv1|SET ATTRIBUTE VLAN OF VADAPTER fv1 TO 10
|SET ATTRIBUTE PRIORITY OF VADAPTER fv1 TO 3|ATTACH VADAPTER fv1 TO fa|CREATE VADAPTER fv2
|SET ATTRIBUTE VLAN OF VADAPTER fv2 TO 20|ATTACH VADAPTER fv2 TO fa|CREATE VADAPTER fv3
|SET ATTRIBUTE VLAN OF VADAPTER fv3 TO 30|CREATE VADAPTER fv4|SET ATTRIBUTE VLAN OF VADAPTER fv4 TO 40
|ATTACH VADAPTER fv4 TO fa|SET ATTRIBUTE MODE OF AGGREGATOR fa TO GLB WITH VLAN"
# Every kind of change to a committed team at once: a port out and one in,
# a priority changed, a VLAN id changed, a VLAN device added and one removed.
changes="DEATTACH ADAPTER eth0 FROM fa|ATTACH ADAPTER eth2 TO fa|SET ATTRIBUTE PRIORITY OF VADAPTER fv1 TO 5
|SET ATTRIBUTE VLAN OF VADAPTER fv2 TO 21|ATTACH VADAPTER fv3 TO fa|DEATTACH VADAPTER fv4 FROM fa"
teardown="DELETE AGGREGATOR fa|DELETE VADAPTER fv1|DELETE VADAPTER fv2|DELETE VADAPTER fv3
|DELETE VADAPTER fv4|DELETE ADAPTER eth0|DELETE ADAPTER eth1|DELETE ADAPTER eth2"

# lines TEXT...: console lines joined with |, run by the console.
lines() {
  echo "$*" | tr -d '\n' | tr '|' '\n' | trunxctl >/dev/null 2>&1
}

# mark_log / since_mark: the kernel's log from the mark on (a line of its
# own in the log: counting lines fails once the log wraps).
mark_log() {
  mark=$((mark + 1))
  echo "trunx-inject mark $mark" >/dev/kmsg
}
since_mark() {
  dmesg | sed -n "/trunx-inject mark $mark\$/,\$p"
}
mark=0

# restore PORT: the port's address and up, by hand, as at the start.
restore() {
  ip link set "$1" address "$(echo "$base" | awk -v e="$1" '$1 == e { print $3 }')"
  ip link set "$1" up
}

# repair: the devices as at the start, by hand, whatever a failure left.
repair() {
  lines "$teardown"
  for d in fv1 fv2 fv3 fv4 fa; do ip link del "$d" 2>/dev/null; done
  for e in eth0 eth1 eth2 eth3; do
    ip link set "$e" nomaster 2>/dev/null
    restore "$e"
  done
}

# given_back_partly: since the mark, the kernel's log names a port given
# back only in part (a COMMIT or unload then stands: the team is as asked).
given_back_partly() {
  since_mark | grep -qE 'trunx: .*(could not be brought up again|its address could not be given back)'
}

# The states each request is to reach, from a run without a fault.
load
base=$(snapshot)
lines "$team_a" "|COMMIT fa"
want_a=$(snapshot)
lines "$changes" "|COMMIT fa"
want_b=$(snapshot)
lines "$teardown"
lines "$team_a" "|COMMIT fa|SET ATTRIBUTE MODE OF AGGREGATOR fa TO VLB WITH VLAN|COMMIT fa"
want_c=$(snapshot)
lines "$teardown"
expect_text "teams made and removed without faults: everything as it was" "$base" "$(snapshot)"
echo "$want_b" | grep -q "^fv2@fa up .*vlan=21" || fail "the changes were not made: $want_b"
[ "$(echo "$want_c" | grep "^fa ")" != "$(echo "$want_a" | grep "^fa ")" ] || fail "the new mode was not made: $want_c"

# Setups: each leaves the state a request starts from.
set_none() { :; }
set_team() { lines "$team_a"; }
set_committed() { lines "$team_a" "|COMMIT fa"; }
set_changed() { lines "$team_a" "|COMMIT fa|$changes"; }
set_new_mode() { lines "$team_a" "|COMMIT fa|SET ATTRIBUTE MODE OF AGGREGATOR fa TO VLB WITH VLAN"; }
set_loaded() { load; set_committed; }

# attempt module|kernel K REQUEST...: the request with its K-th fault
# point of that kind failed; sets status and hit (injected or passed).
attempt() {
  kind=$1 k=$2
  shift 2
  if [ "$kind" = module ]; then
    echo "$k" >$dbg/fail_trunx/space
    echo 1 >$dbg/fail_trunx/times
    status=$(trunxreq -F "$@")
    if loaded; then
      [ "$(cat $dbg/fail_trunx/times)" = 0 ] && hit=injected || hit=passed
    else
      # Unloaded, its knobs with it: each of its points on the way out
      # logs its failure.
      since_mark | grep -q 'trunx: .*could not be' && hit=injected || hit=passed
    fi
  else
    result=$(trunxreq -f "$k" "$@")
    status=${result%% *}
    case $result in
      *injected) hit=injected ;;
      *passed*) hit=passed ;;
      *) hit=; fail "$name, $kind fault $k: trunxreq: $result" ;;
    esac
  fi
}

# check_fault KIND K: the checks after a fault; then the state the next
# fault starts from (the setup again when verify_NAME took it down).
check_fault() {
  after=$(snapshot)
  if [ "$status" = 0 ] && [ "$after" != "$goal" ] && given_back_partly; then
    for e in eth0 eth1 eth2 eth3; do
      echo "$after" | grep -q "^$e .*master=" || restore "$e"
    done
    after=$(snapshot)
  fi
  # (DELETE and unload are judged by verify_delete and verify_unload.)
  if [ "$name" = delete ] || [ "$name" = unload ]; then
    :
  elif [ "$status" = 0 ]; then
    expect_text "$name, $1 fault $2 (status 0): done whole" "$goal" "$after"
  else
    expect_text "$name, $1 fault $2 (status $status): nothing changed" "$before" "$after"
  fi
  if ! verify_$name "$status" "$1 fault $2"; then
    $setup
    before=$(snapshot)
  fi
}

# walk NAME SETUP GOAL REQUEST...: both walks for one request (trunxreq's
# arguments) from the state SETUP leaves; GOAL is the state it must leave.
walk() {
  name=$1 setup=$2 goal=$3
  shift 3
  started=$(date +%s)
  faults_before=$fails
  [ "$(snapshot)" = "$base" ] || repair
  $setup
  before=$(snapshot)
  # Without a fault, counting the kernel's fault points on the way.
  mark_log
  attempt kernel 1000000 "$@"
  total=${result##* }
  [ "$hit" = passed ] && [ "$status" = 0 ] || fail "$name without a fault: $result"
  check_fault no 0
  k=1
  # The module's: until the k-th is not reached and the request runs whole.
  while [ "$fails" -eq "$faults_before" ] && [ $k -lt 200 ]; do
    mark_log
    attempt module $k "$@"
    [ "$hit" = injected ] || [ "$status" = 0 ] || fail "$name, past its own fault points: status $status"
    check_fault module $k
    [ "$hit" = injected ] || break
    k=$((k + 1))
  done
  own=$((k - 1))
  # Along the way: every STEP-th from a random start.
  step=1
  [ "$samples" = 0 ] || [ "$total" -le "$samples" ] || step=$((total / samples))
  n=$((1 + RANDOM % step))
  first=$n
  while [ "$fails" -eq "$faults_before" ] && [ $n -le "$total" ]; do
    mark_log
    attempt kernel $n "$@"
    [ "$hit" = injected ] || [ "$status" = 0 ] || fail "$name, past the kernel's fault points: status $status"
    check_fault kernel $n
    [ "$hit" = injected ] || break
    n=$((n + step))
  done
  echo "  $name: its $own own fault points each failed in turn; of the $total" \
    "along the way, one in $step from number $first; $(($(date +%s) - started)) s"
}

# verify_REQUEST STATUS: what else must hold after the request; then either
# true, the walk going on from where it is, or false after taking down what
# the request did (the walk's setup then runs again).
verify_use() {
  if [ "$1" = 0 ]; then
    expect_status "USE after a fault it survived: eth0 is in the table" 3 1 eth0
    expect_status "DELETE ADAPTER eth0" 0 4 eth0
  else
    expect_status "USE after a fault: eth0 is not in the table" 1 4 eth0
  fi
}
verify_commit() {
  [ "$1" != 0 ] && return
  lines "$teardown"
  expect_text "teardown after COMMIT: everything as it was" "$base" "$(snapshot)"
  return 1
}
# A DELETE that answered 0 removed everything and gave every port back; one
# that failed keeps the aggregator and what it could not remove or give
# back, and DELETE again, without a fault, finishes.
verify_delete() {
  if [ "$1" != 0 ]; then
    expect_status "delete, $2: DELETE again, without a fault" 0 6 fa
  fi
  expect_text "delete, $2 (status $1): everything removed, every port back" "$base" "$(snapshot)"
  lines "$teardown"
  return 1
}
# Unloading cannot fail: whatever a fault kept it from removing or giving
# back is named in the kernel's log, and then put right by hand here.
verify_unload() {
  [ "$1" = 0 ] || fail "unload, $2: rmmod's error $1"
  now=$(snapshot)
  if [ "$now" != "$base" ]; then
    given_back_partly || since_mark | grep -q 'trunx: .*could not be removed' ||
      expect_text "unload, $2: everything removed and given back" "$base" "$now"
    repair
    expect_text "unload, $2: put right by hand" "$base" "$(snapshot)"
  fi
  ! loaded || fail "unload, $2: still loaded"
  return 1
}

walk use set_none "$base" 1 eth0
walk commit set_team "$want_a" 16 fa
walk commit set_changed "$want_b" 16 fa
walk commit set_new_mode "$want_c" 16 fa
walk delete set_committed "$base" 6 fa
rmmod trunx
walk unload set_loaded "$base" -u

# Two faults and more: from the k-th of its own points on, every point of
# the module fails, the undo's too. A COMMIT that then answers 9 says so in
# the kernel's log, and still remembers each port it could not release; a
# COMMIT without a fault then reaches the team wanted, and DELETE gives
# everything back as it was.
load
nine=0
k=2
while [ $k -le 12 ]; do
  set_changed
  before=$(snapshot)
  mark_log
  echo "$k" >$dbg/fail_trunx/space
  echo -1 >$dbg/fail_trunx/times
  status=$(trunxreq -F 16 fa)
  echo 1 >$dbg/fail_trunx/times
  case $status in
    9)
      nine=$((nine + 1))
      since_mark | grep -qE "trunx: COMMIT fa failed \(-[0-9]+\); not all of it could be undone" ||
        fail "9 from point $k: not said in the kernel's log" ;;
    0) expect_text "point $k on failing, status 0: done whole" "$want_b" "$(snapshot)" ;;
    *) expect_text "point $k on failing, status $status: nothing changed" "$before" "$(snapshot)" ;;
  esac
  expect_status "COMMIT after points $k on failed, without a fault" 0 16 fa
  expect_text "COMMIT after points $k on failed: the team wanted" "$want_b" "$(snapshot)"
  lines "$teardown"
  now=$(snapshot)
  expect_text "points $k on failed: DELETE gives every port back as it was" "$base" "$now"
  [ "$now" = "$base" ] || repair
  k=$((k + 1))
done
[ "$nine" -gt 0 ] || fail "no COMMIT answered 9"
echo "  undo failing too: $nine of 11 COMMITs answered 9"
rmmod trunx
