# trunxapply on the real module: a file as the wanted state, applied, then
# applied again (nothing sent: the devices read back from /sys and
# /proc/net/vlan are as the table says), one VLAN added (only it made), a
# broken file (nothing touched), a VLAN device removed by hand (made again),
# a request the module refuses (what was sent undone), and the status in
# JSON with and without the module.
conf=/tmp/trunx.conf
team() {
  cat <<'CONF'
# team1: eth0 and eth1 with LACP, two VLANs
CREATE AGGREGATOR team1
USE ADAPTER eth0
USE ADAPTER eth1
ATTACH ADAPTER eth0 TO team1
ATTACH ADAPTER eth1 TO team1
SET ATTRIBUTE MODE OF AGGREGATOR team1 TO 802.3AD WITH VLAN
CREATE VADAPTER v12
SET ATTRIBUTE VLAN OF VADAPTER v12 TO 12
SET ATTRIBUTE PRIORITY OF VADAPTER v12 TO 3
ATTACH VADAPTER v12 TO team1
CREATE VADAPTER v13
SET ATTRIBUTE VLAN OF VADAPTER v13 TO 13
ATTACH VADAPTER v13 TO team1
COMMIT team1
CONF
}
# apply ARG...: trunxapply's output in $out, errors in $err, status in $status.
apply() {
  trunxapply "$@" >/tmp/apply.out 2>/tmp/apply.err
  status=$?
  out=$(cat /tmp/apply.out)
  err=$(cat /tmp/apply.err)
}

team >"$conf"
apply "$conf"
expect_text "without the module: status 2" "2" "$status"
expect_text "without the module: why" "trunxapply: the module trunx is not loaded (modprobe trunx)" "$err"
apply -s -j
expect_text "without the module: JSON" \
  '{"module":{"name":"trunx","loaded":false},"aggregators":[],"adapters":[],"vadapters":[]}' "$out"

check "modprobe trunx" modprobe trunx
apply -n "$conf"
expect_text "the plan" "USE_ADAPTER name=eth0
USE_ADAPTER name=eth1
CREATE_VADAPTER name=v12
SET_VADAPTER name=v12 attr=VLAN value=12
SET_VADAPTER name=v12 attr=PRIORITY value=3
CREATE_VADAPTER name=v13
SET_VADAPTER name=v13 attr=VLAN value=13
CREATE_AGGREGATOR name=team1
SET_MODE aggr=team1 mode=802.3AD vlan=1
ATTACH_ADAPTER name=eth0 aggr=team1
ATTACH_ADAPTER name=eth1 aggr=team1
ATTACH_VADAPTER name=v12 aggr=team1
ATTACH_VADAPTER name=v13 aggr=team1
COMMIT aggr=team1" "$out"
refute "the plan made nothing" ip link show team1

apply "$conf"
expect_text "applied: status" "0" "$status"
expect_text "applied: no error" "" "$err"
check "applied: an 802.3ad bond" has "802.3ad" cat /sys/class/net/team1/bonding/mode
expect_text "applied: its ports" "eth0 eth1" "$(cat /sys/class/net/team1/bonding/slaves)"
check "applied: v12 is VLAN 12 on team1" has "vlan protocol 802.1Q id 12" ip -d link show v12
check "applied: v12 sends every priority as 3" has "egress-qos-map { 0:3 1:3" ip -d link show v12
check "applied: v13 is VLAN 13" has "vlan protocol 802.1Q id 13" ip -d link show v13
apply -s -j
check "applied: committed in the JSON" has '"name":"team1","mode":"802.3AD","vlan":true,"mode_bits":5,"bond_mode":"802.3ad","committed":true' cat /tmp/apply.out
check "applied: eth0's link in the JSON" has '{"name":"eth0","aggregator":"team1","link":{"up":true,"speed":100,"duplex":"full"}' cat /tmp/apply.out
check "applied: v12 in the JSON" has '{"name":"v12","aggregator":"team1","vlan_id":12,"priority":3}' cat /tmp/apply.out

team1=$(ifindex team1)
v12=$(ifindex v12)
v13=$(ifindex v13)
apply "$conf"
expect_text "again: nothing sent" "" "$out$err"
expect_text "again: status" "0" "$status"

{ team; printf '%s\n' "CREATE VADAPTER v14" "SET ATTRIBUTE VLAN OF VADAPTER v14 TO 14" \
    "ATTACH VADAPTER v14 TO team1" "COMMIT team1"; } >"$conf"
apply "$conf"
expect_text "one VLAN added: only its requests" "CREATE_VADAPTER name=v14
SET_VADAPTER name=v14 attr=VLAN value=14
ATTACH_VADAPTER name=v14 aggr=team1
COMMIT aggr=team1" "$out"
check "one VLAN added: v14 made" has "vlan protocol 802.1Q id 14" ip -d link show v14
expect_text "one VLAN added: the bond kept its index" "$team1" "$(ifindex team1)"
expect_text "one VLAN added: v12 kept its index" "$v12" "$(ifindex v12)"
expect_text "one VLAN added: v13 kept its index" "$v13" "$(ifindex v13)"

cp "$conf" /tmp/good.conf
printf 'ATTACH ADAPTER eth2 TO\n' >>"$conf"
apply "$conf"
expect_text "a broken file: status 1" "1" "$status"
expect_text "a broken file: file and line" "/tmp/trunx.conf:20: syntax error at \"\\n\"" "$err"
expect_text "a broken file: nothing sent" "" "$out"
expect_text "a broken file: the bond untouched" "$team1" "$(ifindex team1)"
check "a broken file: v14 still there" ip link show v14

cp /tmp/good.conf "$conf"
check "v13 removed by hand" ip link del v13
apply "$conf"
expect_text "v13 gone: the team committed again" "COMMIT aggr=team1" "$out"
check "v13 gone: made again" has "vlan protocol 802.1Q id 13" ip -d link show v13
expect_text "v13 gone: the bond kept its index" "$team1" "$(ifindex team1)"

# eth2 into a bridge of the administrator's: USE refuses it (3) after the
# file's first requests were sent; they are undone.
check "a bridge of someone else's" ip link add br9 type bridge
check "eth2 in it" ip link set eth2 master br9
{ cat /tmp/good.conf; printf '%s\n' "CREATE AGGREGATOR team2" "USE ADAPTER eth3" "USE ADAPTER eth2" \
    "ATTACH ADAPTER eth3 TO team2" "ATTACH ADAPTER eth2 TO team2" "COMMIT team2"; } >"$conf"
apply -q "$conf"
expect_text "refused: status 2" "2" "$status"
expect_text "refused: why, and undone" "trunxapply: USE_ADAPTER name=eth2 refused: in use already, or a port of a master the module did not make (status 3)
trunxapply: undone: the module's table is as it was before" "$err"
apply -n /tmp/good.conf
expect_text "refused: the table as before" "" "$out"
refute "refused: no team2" ip link show team2
expect_text "refused: the bond untouched" "$team1" "$(ifindex team1)"
check "refused: eth2 still the bridge's" has "master br9" ip link show eth2
ip link del br9

# An empty file takes everything away, as DELETE does.
printf '# nothing\n' >"$conf"
apply -q "$conf"
expect_text "emptied: status" "0" "$status"
refute "emptied: no bond" ip link show team1
refute "emptied: no v12" ip link show v12
apply -s -j
expect_text "emptied: JSON" '{"module":{"name":"trunx","loaded":true},"aggregators":[],"adapters":[],"vadapters":[]}' "$out"
check "rmmod trunx" rmmod trunx
