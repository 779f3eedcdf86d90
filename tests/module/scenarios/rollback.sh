# COMMIT that fails half-way undoes what it did; the rules COMMIT checks
# first; a second COMMIT changes the bond's mode; DELETE of what is attached
# is refused; DELETE AGGREGATOR removes the bond and restores its ports.
check "modprobe trunx" modprobe trunx
tab=$(printf '\t')
# A VLAN device named eth3 cannot be made (eth3 exists): the bond and the
# ports' enslaving come first and must be undone.
console "CREATE AGGREGATOR rb" "USE ADAPTER eth0" "USE ADAPTER eth1" \
  "ATTACH ADAPTER eth0 TO rb" "ATTACH ADAPTER eth1 TO rb" \
  "CREATE VADAPTER eth3" "SET ATTRIBUTE VLAN OF VADAPTER eth3 TO 20" "ATTACH VADAPTER eth3 TO rb" \
  "SET ATTRIBUTE MODE OF AGGREGATOR rb TO NONE WITH VLAN" "COMMIT rb"
expect_text "failed COMMIT: no success line" "Create new vadapter eth3." "$out"
refute "failed COMMIT: no bond left" ip link show rb
refute "failed COMMIT: eth0 released" has "master" ip link show eth0
check "failed COMMIT: eth0 up again" has ",UP" ip link show eth0
check "failed COMMIT: eth1 up again" has ",UP" ip link show eth1
check "failed COMMIT: said in the kernel log" has "trunx: COMMIT rb failed" dmesg

# Virtual adapters without WITH VLAN, and VLAN ids out of range.
console "CREATE AGGREGATOR nv" "CREATE VADAPTER v7" "SET ATTRIBUTE VLAN OF VADAPTER v7 TO 7" \
  "ATTACH VADAPTER v7 TO nv" "COMMIT nv" \
  "SET ATTRIBUTE VLAN OF VADAPTER v7 TO 4095" "SET ATTRIBUTE VLAN OF VADAPTER v7 TO 0" \
  "SET ATTRIBUTE PRIORITY OF VADAPTER v7 TO 8" "STATUS VADAPTER v7"
expect_text "virtual adapters need WITH VLAN; ids 1 to 4094" "Create new vadapter v7.
Status of vadapter v7 
${tab}Attached to aggregator: nv
${tab}VLAN ID: 7
${tab}PRIORITY: 0" "$out"
refute "no bond for nv" ip link show nv

# The same aggregator committed, then committed again in other modes.
console "DEATTACH VADAPTER eth3 FROM rb" "COMMIT rb"
expect_text "COMMIT rb" "Commit successfully." "$out"
check "rb: active-backup" has "bond mode active-backup" ip -d link show rb
check "rb: eth0 a port" has "master rb" ip link show eth0
for pair in "VLB balance-tlb" "GLB balance-alb" "802.3AD 802.3ad"; do
  set -- $pair
  console "SET ATTRIBUTE MODE OF AGGREGATOR rb TO $1" "COMMIT rb"
  expect_text "COMMIT rb in $1" "Commit successfully." "$out"
  check "rb: $2" has "bond mode $2 " ip -d link show rb
  check "rb in $1: eth1 a port" has "master rb" ip link show eth1
done

# A second COMMIT that fails makes the first one's devices again.
console "SET ATTRIBUTE MODE OF AGGREGATOR rb TO GLB WITH VLAN" "ATTACH VADAPTER eth3 TO rb" "COMMIT rb" \
  "DEATTACH VADAPTER eth3 FROM rb" "SET ATTRIBUTE MODE OF AGGREGATOR rb TO 802.3AD"
expect_text "a second COMMIT failing: no success line" "" "$out"
check "rb: 802.3ad again" has "bond mode 802.3ad " ip -d link show rb
check "rb: eth0 a port again" has "master rb" ip link show eth0
check "rb: eth1 a port again" has "master rb" ip link show eth1
refute "rb: no VLAN device eth3 made" has "eth3@" ip link show
check "rb: said in the kernel log" has "trunx: COMMIT rb failed" dmesg

# A port detached leaves the bond at the next COMMIT, and comes back up.
console "DEATTACH ADAPTER eth1 FROM rb" "COMMIT rb" "ATTACH ADAPTER eth1 TO rb"
expect_text "COMMIT rb without eth1" "Commit successfully." "$out"
refute "eth1 no longer a port" has "master" ip link show eth1
check "eth1 up again after leaving the bond" has ",UP" ip link show eth1
check "eth0 still a port" has "master rb" ip link show eth0

console "DELETE ADAPTER eth0" "DELETE VADAPTER v7" "DELETE AGGREGATOR rb" "DELETE ADAPTER eth0"
expect_text "DELETE of what is attached is refused" "Delete aggregator successfully.
Delete aggregator successfully." "$out"
refute "DELETE AGGREGATOR: bond removed" ip link show rb
refute "DELETE AGGREGATOR: eth1 released" has "master" ip link show eth1
check "DELETE AGGREGATOR: eth1 up again" has ",UP" ip link show eth1
console "STATUS ADAPTER"
expect_text "eth1 still in use, eth0 deleted" "The names of used adapter:
eth1
Total 1 adapter in use." "$out"
check "rmmod trunx" rmmod trunx
