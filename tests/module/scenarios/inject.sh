# Every fault point of USE, COMMIT, DELETE and unload failed in turn, under
# the debug kernel: for n = 1, 2, ... the request runs with its n-th fault
# point failed (/proc/thread-self/fail-nth: every slab allocation, and every
# change the module asks of a device, which fail_function is told of), until
# a request ends before its n-th point. After each:
#  - a request that answers 0 did all of it: the devices are as a request
#    without a fault leaves them;
#  - one that answers anything else changed nothing: the devices are as they
#    were, and the next run of the walk starts from there: the run that meets
#    no fault must then leave them as a request without a fault does (the
#    table and the devices agree however many failures came before);
#  - the aggregator deleted, every port is back as it was.
# kmemleak's scan at the end of the boot finds what an error path leaked.
dbg=/sys/kernel/debug
points="trunx_change_flags trunx_set_mac trunx_add_slave trunx_del_slave trunx_delete_link
  trunx_nl_new_bond trunx_nl_new_vlan trunx_set_egress_priority"

# GFP_KERNEL allocations too (failslab skips those that may sleep by
# default); no report of each fault in the kernel's log.
echo N >$dbg/failslab/ignore-gfp-wait
echo 0 >$dbg/failslab/verbose
echo 0 >$dbg/fail_function/verbose

# load: the module, with each of its points known to fail_function (a
# module's points go with it when it is unloaded).
load() {
  modprobe trunx || fail "modprobe trunx"
  echo >$dbg/fail_function/inject
  for f in $points; do
    echo "$f" >$dbg/fail_function/inject || fail "fail_function refuses $f"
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

# The states each request is to reach, from a run without a fault.
load
base=$(snapshot)
lines "$team_a" "|COMMIT fa"
want_a=$(snapshot)
lines "$changes" "|COMMIT fa"
want_b=$(snapshot)
lines "SET ATTRIBUTE MODE OF AGGREGATOR fa TO VLB WITH VLAN|COMMIT fa"
want_c=$(snapshot)
lines "$teardown"
expect_text "a team made and removed without faults: everything as it was" "$base" "$(snapshot)"
echo "$want_b" | grep -q "^fv2@fa up .*vlan=21" || fail "the changes were not made: $want_b"
[ "$(echo "$want_c" | grep "^fa ")" != "$(echo "$want_b" | grep "^fa ")" ] || fail "the new mode was not made: $want_c"

# Setups: each leaves the state a request starts from.
set_none() { :; }
set_team() { lines "$team_a"; }
set_committed() { lines "$team_a" "|COMMIT fa"; }
set_changed() { lines "$team_a" "|COMMIT fa|$changes"; }
set_new_mode() { lines "$team_a" "|COMMIT fa|SET ATTRIBUTE MODE OF AGGREGATOR fa TO VLB WITH VLAN"; }
set_loaded() { load; set_committed; }

# walk NAME SETUP GOAL REQUEST...: the walk for one request, trunxreq's
# arguments; GOAL is the state it must leave. Prints how many fault points
# it took.
walk() {
  name=$1 setup=$2 goal=$3
  shift 3
  n=1
  faults_before=$fails
  $setup
  before=$(snapshot)
  started=$(date +%s)
  while [ $n -lt 5000 ] && [ "$fails" -eq "$faults_before" ]; do
    [ $((n % 100)) != 0 ] || echo "  $name: fault $n, $(($(date +%s) - started)) s"
    mark=$(dmesg | wc -l)
    result=$(trunxreq -f $n "$@")
    status=${result% *}
    after=$(snapshot)
    case $result in
      *passed)
        [ "$status" = 0 ] || fail "$name without a fault: status $status"
        expect_text "$name without a fault" "$goal" "$after"
        verify_$name "$status"
        break ;;
      *injected) ;;
      *) fail "$name, fault $n: trunxreq: $result"; break ;;
    esac
    if [ "$status" = 0 ]; then
      expect_text "$name, fault $n, answered 0: done whole" "$goal" "$after"
    else
      expect_text "$name, fault $n, answered $status: nothing changed" "$before" "$after"
    fi
    if ! verify_$name "$status"; then
      $setup
      before=$(snapshot)
    fi
    n=$((n + 1))
  done
  echo "  $name: $((n - 1)) fault points, each failed in turn ($(($(date +%s) - started)) s)"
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
# A DELETE that failed keeps the aggregator and what it could not remove:
# DELETE again, without a fault, removes the rest.
verify_delete() {
  if [ "$1" != 0 ]; then
    expect_status "DELETE again, without a fault" 0 6 fa
  fi
  lines "$teardown"
  expect_text "DELETE: every port back as it was" "$base" "$(snapshot)"
  return 1
}
# Unloading cannot fail: whatever a fault kept it from removing or giving
# back is named in the kernel's log, and then put right by hand here.
verify_unload() {
  [ "$1" = 0 ] || fail "unload, fault $n: rmmod's error $1"
  now=$(snapshot)
  if [ "$now" != "$base" ]; then
    left=$(dmesg | tail -n +$((mark + 1)) | grep -E 'trunx: .*could not be (removed|given back|brought up)')
    [ -n "$left" ] || expect_text "unload, fault $n: everything removed and given back" "$base" "$now"
    for d in fv1 fv2 fv3 fv4 fa; do ip link del "$d" 2>/dev/null; done
    for e in eth0 eth1 eth2; do
      ip link set "$e" address "$(echo "$base" | awk -v e="$e" '$1 == e { print $3 }')"
      ip link set "$e" up
    done
    expect_text "unload, fault $n: put right by hand" "$base" "$(snapshot)"
  fi
  loaded && fail "unload, fault $n: still loaded"
  return 1
}

walk use set_none "$base" 1 eth0
walk commit set_team "$want_a" 16 fa
walk commit set_changed "$want_b" 16 fa
walk commit set_new_mode "$want_c" 16 fa
walk delete set_committed "$base" 6 fa
rmmod trunx
walk unload set_loaded "$base" -u

# Two faults: a COMMIT whose step fails and whose undo fails too answers 9
# and says so in the kernel's log; a COMMIT without a fault then reaches the
# team wanted, and DELETE gives everything back. (Making the VLAN device fv2
# anew fails, and so do making it again and releasing eth2 in the undo.)
load
set_changed
echo >$dbg/fail_function/inject
echo trunx_nl_new_vlan >$dbg/fail_function/inject
echo trunx_del_slave >$dbg/fail_function/inject
for knob in probability=100 times=-1 task-filter=Y; do echo "${knob#*=}" >"$dbg/fail_function/${knob%=*}"; done
expect_status "COMMIT whose undo fails too" 9 -F 16 fa
echo 0 >$dbg/fail_function/probability
echo N >$dbg/fail_function/task-filter
check "said in the kernel's log" has "trunx: COMMIT fa failed (-22); not all of it could be undone" dmesg
expect_status "COMMIT again, without a fault" 0 16 fa
expect_text "COMMIT again: the team wanted" "$want_b" "$(snapshot)"
lines "$teardown"
expect_text "DELETE: every port back as it was" "$base" "$(snapshot)"
rmmod trunx
