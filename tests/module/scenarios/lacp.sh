# Two 802.3ad bonds wired back to back (eth0-eth2, eth1-eth3) negotiate one
# aggregator of two ports each.
check "modprobe trunx" modprobe trunx
console "CREATE AGGREGATOR la" "CREATE AGGREGATOR lb" \
  "USE ADAPTER eth0" "USE ADAPTER eth1" "USE ADAPTER eth2" "USE ADAPTER eth3" \
  "ATTACH ADAPTER eth0 TO la" "ATTACH ADAPTER eth1 TO la" \
  "ATTACH ADAPTER eth2 TO lb" "ATTACH ADAPTER eth3 TO lb" \
  "SET ATTRIBUTE MODE OF AGGREGATOR la TO 802.3AD" "SET ATTRIBUTE MODE OF AGGREGATOR lb TO 802.3AD" \
  "COMMIT la" "COMMIT lb"
expect_text "both committed" "Commit successfully.
Commit successfully." "$out"
negotiated() {
  grep -A 6 "Active Aggregator Info" /proc/net/bonding/$1 | grep -q "Number of ports: 2" &&
    grep -A 6 "Active Aggregator Info" /proc/net/bonding/$1 | grep -q "Partner Mac Address: $2"
}
wait_for 90 negotiated la 52:54:00:12:34:02 || fail "la: one aggregator of 2 ports, partner lb"
wait_for 10 negotiated lb 52:54:00:12:34:00 || fail "lb: one aggregator of 2 ports, partner la"
sed -n '/Active Aggregator Info/,/Partner Mac/p' /proc/net/bonding/la | sed 's/^/  la: /'
check "rmmod trunx" rmmod trunx
