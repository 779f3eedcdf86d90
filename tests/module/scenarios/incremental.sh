# COMMIT applies the difference and nothing else: a table of changes to a
# committed team, each followed by COMMIT, checking what must stay (the
# bond's and the VLAN device's indexes, the addresses an administrator put
# on them, ports that must not go down) and what must change.
check "modprobe trunx" modprobe trunx
console "CREATE AGGREGATOR inc" "USE ADAPTER eth0" "USE ADAPTER eth1" "ATTACH ADAPTER eth0 TO inc" \
  "CREATE VADAPTER v21" "SET ATTRIBUTE VLAN OF VADAPTER v21 TO 21" "SET ATTRIBUTE PRIORITY OF VADAPTER v21 TO 1" \
  "ATTACH VADAPTER v21 TO inc" "CREATE VADAPTER v22" "SET ATTRIBUTE VLAN OF VADAPTER v22 TO 22" \
  "SET ATTRIBUTE MODE OF AGGREGATOR inc TO NONE WITH VLAN" "COMMIT inc"
expect_text "the first COMMIT" "Create new vadapter v21.
Create new vadapter v22.
Commit successfully." "$out"
check "an address of the administrator's on the bond" ip addr add 10.9.0.1/24 dev inc
check "an address of the administrator's on v21" ip addr add 10.9.21.1/24 dev v21
sleep 1

# change DESCRIPTION BOND(kept|new) CONSOLE-LINE...: the lines, then COMMIT
# inc, with every link event watched.
change() {
  desc=$1
  bond=$2
  shift 2
  bond_before=$(ifindex inc)
  v21_before=$(ifindex v21)
  watch_links
  console "$@" "COMMIT inc"
  unwatch_links
  expect_text "$desc: COMMIT" "Commit successfully." "$out"
  if [ "$bond" = kept ]; then
    expect_text "$desc: the bond kept its index" "$bond_before" "$(ifindex inc)"
    check "$desc: the bond kept its address" has "10.9.0.1/24" ip addr show inc
    ! went_down eth0 || fail "$desc: eth0 went down"
    ! went_down inc || fail "$desc: the bond went down"
  else
    [ "$bond_before" != "$(ifindex inc)" ] || fail "$desc: the bond was not made anew"
  fi
  check "$desc: eth0 a port" has "master inc" ip link show eth0
  grep -E '^[0-9]+: (eth|inc|v2)' /tmp/events | sed 's/^/  event: /' | cut -c 1-110
}
v21_kept() {
  expect_text "$1: v21 kept its index" "$v21_before" "$(ifindex v21)"
  check "$1: v21 kept its address" has "10.9.21.1/24" ip addr show v21
}

change "unchanged" kept
v21_kept "unchanged"
[ -z "$(grep -E '^[0-9]+: (eth0|eth1|inc|v21)' /tmp/events)" ] || fail "unchanged: a link event"

change "VLAN added" kept "ATTACH VADAPTER v22 TO inc"
v21_kept "VLAN added"
check "VLAN added: v22 is VLAN 22" has "vlan protocol 802.1Q id 22" ip -d link show v22

change "VLAN detached" kept "DEATTACH VADAPTER v22 FROM inc"
v21_kept "VLAN detached"
refute "VLAN detached: v22 removed" ip link show v22

change "priority changed" kept "SET ATTRIBUTE PRIORITY OF VADAPTER v21 TO 5"
v21_kept "priority changed"
check "priority changed: v21 sends every priority as 5" has "egress-qos-map { 0:5 1:5 2:5 3:5 4:5 5:5 6:5 7:5" ip -d link show v21

change "port added" kept "ATTACH ADAPTER eth1 TO inc"
v21_kept "port added"
check "port added: eth1 a port" has "master inc" ip link show eth1

change "port detached" kept "DEATTACH ADAPTER eth1 FROM inc"
v21_kept "port detached"
refute "port detached: eth1 released" has "master" ip link show eth1
check "port detached: eth1 up, as before" has ",UP" ip link show eth1

change "VLAN id changed" kept "SET ATTRIBUTE VLAN OF VADAPTER v21 TO 23"
check "VLAN id changed: v21 is VLAN 23" has "vlan protocol 802.1Q id 23" ip -d link show v21
check "VLAN id changed: v21 on the bond" has "v21@inc" ip link show v21

change "mode changed" new "SET ATTRIBUTE MODE OF AGGREGATOR inc TO VLB WITH VLAN"
check "mode changed: balance-tlb" has "bond mode balance-tlb " ip -d link show inc
check "mode changed: v21 made again" has "vlan protocol 802.1Q id 23" ip -d link show v21

change "WITH VLAN off" new "DEATTACH VADAPTER v21 FROM inc" "SET ATTRIBUTE MODE OF AGGREGATOR inc TO VLB"
check "WITH VLAN off: still balance-tlb" has "bond mode balance-tlb " ip -d link show inc
refute "WITH VLAN off: v21 removed" ip link show v21

# A failed COMMIT leaves what was there: a VLAN device that cannot be made
# (eth3 exists) beside a port added and a priority changed.
console "SET ATTRIBUTE MODE OF AGGREGATOR inc TO VLB WITH VLAN" "ATTACH VADAPTER v21 TO inc" "COMMIT inc"
check "an address on the bond made anew" ip addr add 10.9.0.1/24 dev inc
before=$(ifindex inc)
v21_before=$(ifindex v21)
watch_links
console "CREATE VADAPTER eth3" "SET ATTRIBUTE VLAN OF VADAPTER eth3 TO 30" "ATTACH VADAPTER eth3 TO inc" \
  "ATTACH ADAPTER eth1 TO inc" "SET ATTRIBUTE PRIORITY OF VADAPTER v21 TO 2"
expect_status "a COMMIT that fails" 8 16 inc
unwatch_links
expect_text "failed: the bond kept its index" "$before" "$(ifindex inc)"
expect_text "failed: v21 kept its index" "$v21_before" "$(ifindex v21)"
check "failed: v21 still sends as 5" has "egress-qos-map { 0:5 1:5" ip -d link show v21
refute "failed: eth1 given back" has "master" ip link show eth1
check "failed: eth1 up, as before" has ",UP" ip link show eth1
! went_down eth0 || fail "failed: eth0 went down"
check "failed: the bond kept its address" has "10.9.0.1/24" ip addr show inc

check "rmmod trunx" rmmod trunx
refute "inc removed at unload" ip link show inc
check "eth0 up again" has ",UP" ip link show eth0

# An aggregator with all the VLAN devices it may have, one of them replaced
# by another with the same id: the one that goes goes first, so there is
# room, and the id is free; nothing is left behind.
check "modprobe trunx again" modprobe trunx
set -- "CREATE AGGREGATOR full" "USE ADAPTER eth2" "ATTACH ADAPTER eth2 TO full" \
  "SET ATTRIBUTE MODE OF AGGREGATOR full TO NONE WITH VLAN"
for n in 1 2 3 4 5 6 7 8; do
  set -- "$@" "CREATE VADAPTER w$n" "SET ATTRIBUTE VLAN OF VADAPTER w$n TO 4$n" "ATTACH VADAPTER w$n TO full"
done
console "$@" "COMMIT full"
expect_text "eight VLAN devices: COMMIT" "Commit successfully." "$(echo "$out" | tail -n 1)"
console "DEATTACH VADAPTER w8 FROM full" "DELETE VADAPTER w8" "CREATE VADAPTER w9" \
  "SET ATTRIBUTE VLAN OF VADAPTER w9 TO 48" "ATTACH VADAPTER w9 TO full" "COMMIT full"
expect_text "one of eight replaced: COMMIT" "Commit successfully." "$(echo "$out" | tail -n 1)"
refute "one of eight replaced: w8 removed" ip link show w8
check "one of eight replaced: w9 is VLAN 48 on full" has "vlan protocol 802.1Q id 48" ip -d link show w9
expect_status "one of eight replaced: COMMIT again changes nothing" 0 16 full
check "rmmod trunx" rmmod trunx
refute "w9 removed at unload" ip link show w9
