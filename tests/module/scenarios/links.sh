# STATUS reads the link bits from the port itself: 100 Mbit/s full duplex
# on the virtio NICs, link down once the port is set down, and once its
# peer's side goes (QEMU's monitor takes eth1's link away).
tab=$(printf '\t')
adapter_status() {
  console "STATUS ADAPTER $1"
}
adapter_status eth1
expect_text "eth1 up" "Status of adapter eth1 
${tab}Attached to aggregator: team1
${tab}LINK UP
${tab}SPEED: 100
${tab}DUPLEX: FULL" "$out"
check "eth1 set down" ip link set eth1 down
adapter_status eth1
check "eth1 down: LINK DOWN" has "${tab}LINK DOWN" echo "$out"
check "eth1 set up again" ip link set eth1 up
link_up() { console "STATUS ADAPTER eth1"; echo "$out" | grep -q "LINK UP"; }
wait_for 10 link_up || fail "eth1 up again: LINK UP"

echo "RIG-HOST set_link n1 off"
link_down() { console "STATUS ADAPTER eth1"; echo "$out" | grep -q "LINK DOWN"; }
wait_for 20 link_down || fail "eth1's link lost on the peer's side: LINK DOWN"
refute "eth1 has no carrier" has "LOWER_UP" ip link show eth1
echo "RIG-HOST set_link n1 on"
wait_for 20 link_up || fail "eth1's link back: LINK UP"
