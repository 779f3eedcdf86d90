# Ports that belong to a master the module did not make (a bridge, a bond
# made by hand) are never taken: USE refuses them with status 3, and COMMIT
# checks every port again before it changes anything, refusing the whole
# COMMIT with status 3.
check "modprobe trunx" modprobe trunx
check "modprobe bridge" modprobe bridge
check "a bridge of the administrator's" ip link add br9 type bridge
check "a bond made by hand" ip link add hb9 type bond mode active-backup
check "eth2 into br9" ip link set eth2 master br9
check "eth3 down" ip link set eth3 down
check "eth3 into hb9" ip link set eth3 master hb9
expect_status "USE of a bridge's port" 3 1 eth2
expect_status "USE of a hand-made bond's port" 3 1 eth3
console "STATUS ADAPTER"
refute "neither is in use" has "eth" echo "$out"

# Between USE and COMMIT, the administrator puts a port into a master of
# their own: COMMIT changes nothing, and the port stays theirs.
console "CREATE AGGREGATOR f1" "USE ADAPTER eth0" "USE ADAPTER eth1" \
  "ATTACH ADAPTER eth0 TO f1" "ATTACH ADAPTER eth1 TO f1" "SET ATTRIBUTE MODE OF AGGREGATOR f1 TO NONE"
for master in br9 hb9; do
  [ "$master" = hb9 ] && ip link set eth1 down
  check "eth1 into $master after USE" ip link set eth1 master "$master"
  expect_status "COMMIT with eth1 in $master" 3 16 f1
  refute "eth1 in $master: no bond made" ip link show f1
  check "eth1 still $master's" has "master $master" ip link show eth1
  refute "eth0 not taken" has "master" ip link show eth0
  check "eth0 still up" has ",UP" ip link show eth0
  check "eth1 out of $master" ip link set eth1 nomaster
  check "eth1 up" ip link set eth1 up
done
check "said in the kernel log" has "trunx: COMMIT f1: eth1 belongs to hb9, which the module did not make; nothing changed" dmesg

# Between two COMMITs, a port of the module's bond is moved by hand into a
# bridge: the next COMMIT refuses, and leaves the bond as it was.
expect_status "COMMIT f1" 0 16 f1
before=$(ifindex f1)
check "eth1 out of f1 by hand" ip link set eth1 nomaster
check "eth1 into br9" ip link set eth1 master br9
expect_status "COMMIT with eth1 moved to br9" 3 16 f1
expect_text "the bond untouched" "$before" "$(ifindex f1)"
check "eth0 still f1's" has "master f1" ip link show eth0
check "eth1 still br9's" has "master br9" ip link show eth1
# The administrator's port leaves the aggregator: COMMIT goes through, and
# gives the bridge's port no thought.
console "DEATTACH ADAPTER eth1 FROM f1" "COMMIT f1"
expect_text "COMMIT f1 without eth1" "Commit successfully." "$out"
check "eth1 left in br9" has "master br9" ip link show eth1
check "rmmod trunx" rmmod trunx
check "eth1 still br9's after unload" has "master br9" ip link show eth1
check "eth3 still hb9's after unload" has "master hb9" ip link show eth3
check "eth0 given back, up" has ",UP" ip link show eth0
for dev in br9 hb9; do check "$dev removed by hand" ip link del "$dev"; done
for i in 0 1 2 3; do ip link set "eth$i" up; done
