# STATUS reads the link bits from the port itself: 100 Mbit/s full duplex
# on the virtio NICs, link down once the port is set down.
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
