# Ports are given back as they were whichever way their bond went, and every
# status is the true one.
check "modprobe trunx" modprobe trunx

# A bond removed by hand (bonding closes the ports it releases): DELETE
# AGGREGATOR gives the ports back up, with their own addresses.
mac0=$(cat /sys/class/net/eth0/address)
mac1=$(cat /sys/class/net/eth1/address)
console "CREATE AGGREGATOR gb" "USE ADAPTER eth0" "USE ADAPTER eth1" "ATTACH ADAPTER eth0 TO gb" \
  "ATTACH ADAPTER eth1 TO gb" "SET ATTRIBUTE MODE OF AGGREGATOR gb TO GLB" "COMMIT gb"
expect_text "COMMIT gb" "Commit successfully." "$out"
check "gb removed by hand" ip link del gb
refute "eth0 down after that" has ",UP" ip link show eth0
expect_status "DELETE AGGREGATOR gb" 0 6 gb
check "DELETE: eth0 up again" has ",UP" ip link show eth0
check "DELETE: eth1 up again" has ",UP" ip link show eth1
expect_text "DELETE: eth0's own address" "$mac0" "$(cat /sys/class/net/eth0/address)"
expect_text "DELETE: eth1's own address" "$mac1" "$(cat /sys/class/net/eth1/address)"

# The same, given back at unload; a port that was down stays down.
check "eth1 down" ip link set eth1 down
console "CREATE AGGREGATOR gb" "ATTACH ADAPTER eth0 TO gb" "ATTACH ADAPTER eth1 TO gb" "COMMIT gb"
expect_text "COMMIT gb again" "Commit successfully." "$out"
check "gb removed by hand again" ip link del gb
# ... and a COMMIT after that makes the bond again, with the same ports.
expect_status "COMMIT of a bond removed by hand" 0 16 gb
check "gb made again: eth0 a port" has "master gb" ip link show eth0
check "gb made again: eth1 a port" has "master gb" ip link show eth1
check "gb removed by hand once more" ip link del gb
check "rmmod trunx" rmmod trunx
check "unload: eth0 up again" has ",UP" ip link show eth0
refute "unload: eth1 down, as before" has ",UP" ip link show eth1
check "eth1 up" ip link set eth1 up

# Statuses.
check "modprobe trunx" modprobe trunx
expect_status "a code the module does not know" 1 13 x
expect_status "USE of no interface" 1 1 nosuch0
expect_status "USE of the loopback" 1 1 lo
# The kernel would make a device named with a '%' under another name.
expect_status "CREATE AGGREGATOR q%d" 6 3 'q%d'
expect_status "CREATE VADAPTER v%d" 6 2 'v%d'
expect_status "CREATE AGGREGATOR st" 0 3 st
expect_status "CREATE AGGREGATOR st again" 5 3 st
expect_status "USE ADAPTER eth0" 0 1 eth0
expect_status "USE ADAPTER eth0 again" 3 1 eth0
expect_status "ATTACH ADAPTER eth0 TO st" 0 7 eth0 st
expect_status "DELETE ADAPTER eth0, attached" 3 4 eth0
expect_status "CREATE VADAPTER s1" 0 2 s1
expect_status "VLAN id 4095" 6 14 s1 0 4095
expect_status "ATTACH VADAPTER s1 TO st" 0 8 s1 st
expect_status "COMMIT with a VLAN but not WITH VLAN" 6 16 st
expect_status "WITH VLAN" 0 12 st 2 1
expect_status "COMMIT with a VLAN id never set" 6 16 st
expect_status "VLAN id 31" 0 14 s1 0 31
expect_status "COMMIT st" 0 16 st
expect_status "COMMIT st unchanged" 0 16 st
# 802.1Q refuses a device named like an interface that exists: 8, undone.
expect_status "CREATE VADAPTER eth3" 0 2 eth3
expect_status "VLAN id 32" 0 14 eth3 0 32
expect_status "ATTACH VADAPTER eth3 TO st" 0 8 eth3 st
expect_status "COMMIT refused by 802.1Q" 8 16 st
check "said in the kernel log" has "trunx: COMMIT st failed (-17); undone" dmesg
check "s1 still there" has "vlan protocol 802.1Q id 31" ip -d link show s1
expect_status "DELETE AGGREGATOR of none" 1 6 nosuch
expect_status "DELETE AGGREGATOR st" 0 6 st
refute "st removed" ip link show st
check "rmmod trunx" rmmod trunx

# A port whose bond was removed by hand, taken by another aggregator: its
# state from before goes with it, and unload gives it back up.
check "modprobe trunx" modprobe trunx
console "CREATE AGGREGATOR pa" "CREATE AGGREGATOR pb" "USE ADAPTER eth1" "ATTACH ADAPTER eth1 TO pa" "COMMIT pa"
expect_text "COMMIT pa" "Commit successfully." "$out"
check "pa removed by hand" ip link del pa
console "DEATTACH ADAPTER eth1 FROM pa" "ATTACH ADAPTER eth1 TO pb" "COMMIT pb"
expect_text "COMMIT pb" "Commit successfully." "$out"
check "eth1 a port of pb" has "master pb" ip link show eth1
check "rmmod trunx" rmmod trunx
check "unload: eth1 up again, as before pa took it" has ",UP" ip link show eth1
