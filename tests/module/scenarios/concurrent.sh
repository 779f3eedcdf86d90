# Consoles at once, each committing an aggregator of its own with a VLAN,
# while another lists the table over and over.
check "modprobe trunx" modprobe trunx
for n in 1 2 3 4; do
  printf '%s\n' "CREATE AGGREGATOR c$n" "CREATE VADAPTER v$n" "SET ATTRIBUTE VLAN OF VADAPTER v$n TO 10$n" \
    "SET ATTRIBUTE PRIORITY OF VADAPTER v$n TO $n" "ATTACH VADAPTER v$n TO c$n" \
    "SET ATTRIBUTE MODE OF AGGREGATOR c$n TO NONE WITH VLAN" "STATUS" "COMMIT c$n" "STATUS" \
    "COMMIT c$n" "STATUS AGGREGATOR c$n" >/tmp/c$n.in
  trunxctl </tmp/c$n.in >/tmp/c$n.out 2>&1 &
done
i=0
while [ $i -lt 20 ]; do
  printf 'STATUS\n' | trunxctl >/dev/null 2>&1
  i=$((i + 1))
done
wait
for n in 1 2 3 4; do
  [ "$(grep -c 'Commit successfully.' /tmp/c$n.out)" = 2 ] || fail "console $n: two COMMITs"
  check "c$n is a bond" has "bond mode active-backup" ip -d link show c$n
  check "v$n is VLAN 10$n on c$n" has "vlan protocol 802.1Q id 10$n" ip -d link show v$n
done
console "STATUS AGGREGATOR"
expect_text "every aggregator" "The names of pre-created aggregators:
Total 4 aggregators" "$(echo "$out" | grep -v '^c[1-4]$')"
expect_text "every aggregator's name" "c1
c2
c3
c4" "$(echo "$out" | grep '^c[1-4]$' | sort)"
check "rmmod trunx" rmmod trunx
for n in 1 2 3 4; do refute "c$n removed at unload" ip link show c$n; done
