# systemd-networkd configures v12, which trunx.service made before
# network-pre.target: its address is there, and networkd started after the
# service had made it.
check "v12 has 192.0.2.1/24" wait_for 60 has "inet 192.0.2.1/24" ip -4 addr show v12
check "networkctl: v12 configured" wait_for 30 has "configured" networkctl list v12
check "trunx.service is ordered before network-pre.target" \
  has network-pre.target systemctl show -p Before --value trunx.service
made=$(systemctl show -p ActiveEnterTimestampMonotonic --value trunx.service)
started=$(systemctl show -p ExecMainStartTimestampMonotonic --value systemd-networkd.service)
if [ "${made:-0}" -eq 0 ] || [ "${started:-0}" -lt "$made" ]; then
  fail "systemd-networkd started ($started us) before trunx.service was done ($made us)"
fi
ip -4 addr show v12 | show
networkctl list --no-pager 2>&1 | show
