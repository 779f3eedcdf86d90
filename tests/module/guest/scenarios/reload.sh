# One VLAN more in the file and `systemctl reload trunx`: only it is made;
# the bond and the other VLANs keep their devices (their indexes), and the
# service's output (the journal) shows only the requests for it.
before=$(indexes team1 v12 v13)
sed -i '/^COMMIT team1$/i\
CREATE VADAPTER v14\
SET ATTRIBUTE VLAN OF VADAPTER v14 TO 14\
ATTACH VADAPTER v14 TO team1' "$conf"
journal_mark
check "systemctl reload trunx" systemctl reload trunx.service
journal_since >/tmp/reload.journal
show /tmp/reload.journal
check "v14 is VLAN 14 on team1" has "v14@team1" ip link show v14
check "v14's id" has "vlan protocol 802.1Q id 14 " ip -d link show v14
expect_text "the bond and v12, v13 kept their indexes" "$before" "$(indexes team1 v12 v13)"
check "the reload made v14" grep -q "CREATE_VADAPTER name=v14" /tmp/reload.journal
check "the reload committed team1" grep -q "COMMIT aggr=team1" /tmp/reload.journal
# Every request line of the reload is about v14, or the COMMIT.
others=$(grep -E '^[A-Z][A-Z_]+( |$)' /tmp/reload.journal | grep -v 'v14' | grep -vx 'COMMIT aggr=team1')
expect_text "the reload sent nothing else" "" "$others"
expect_text "trunx.service is active" active "$(systemctl is-active trunx.service 2>&1)"

# Reloaded with nothing changed: nothing sent, nothing printed.
journal_mark
check "systemctl reload trunx, nothing changed" systemctl reload trunx.service
expect_text "nothing sent when nothing changed" "" "$(journal_since)"
