# Helpers of the Debian guest's scenarios (bash, after the rig's lib.sh).
conf=/etc/trunx/trunx.conf
show() { sed 's/^/  | /' "$@"; }

# team_is_up: the team of team.conf is there as the kernel's devices, as
# /proc/net/bonding shows it and as the module's table lists it.
team_is_up() {
  check "team1 is an 802.3ad bond" has "bond mode 802.3ad" ip -d link show team1
  check "eth0 is a port of team1" has "master team1" ip link show eth0
  check "eth1 is a port of team1" has "master team1" ip link show eth1
  check "/proc/net/bonding: 802.3ad" has "Bonding Mode: IEEE 802.3ad Dynamic link aggregation" \
    cat /proc/net/bonding/team1
  check "/proc/net/bonding: eth0" has "Slave Interface: eth0" cat /proc/net/bonding/team1
  check "/proc/net/bonding: eth1" has "Slave Interface: eth1" cat /proc/net/bonding/team1
  check "v12 is VLAN 12 on team1" has "v12@team1" ip link show v12
  check "v12's id" has "vlan protocol 802.1Q id 12 " ip -d link show v12
  check "v13 is VLAN 13 on team1" has "v13@team1" ip link show v13
  check "v13's id" has "vlan protocol 802.1Q id 13 " ip -d link show v13
  trunxapply --status --json >/tmp/status.json 2>/tmp/status.err || fail "trunxapply --status --json"
  check "the table: team1 committed, 802.3ad with VLAN, eth0 and eth1, v12 and v13" jq -e '
    .module.loaded == true and
    (.aggregators | map(select(.name == "team1")) | length == 1) and
    (.aggregators[] | select(.name == "team1") |
      .committed == true and .mode == "802.3AD" and .vlan == true and
      (.adapters | sort) == ["eth0", "eth1"] and (.vadapters | sort) == ["v12", "v13"]) and
    (.vadapters[] | select(.name == "v12") | .aggregator == "team1" and .vlan_id == 12) and
    (.vadapters[] | select(.name == "v13") | .aggregator == "team1" and .vlan_id == 13 and .priority == 5)' /tmp/status.json
  [ "$fails" -eq 0 ] || { show /tmp/status.json /tmp/status.err; ip -d link | show; }
}

# indexes NAME...: each interface's name and index, one a line.
indexes() {
  for n in "$@"; do echo "$n $(cat "/sys/class/net/$n/ifindex" 2>/dev/null)"; done
}

# journal_mark, then journal_since: what trunx.service's own processes
# logged in between (their standard output and error; systemd's lines about
# the unit, from PID 1, left out), message only. Told by the time journald
# received each entry: a cursor taken just before (journalctl -n 0
# --show-cursor) has lost a reload's first line here.
journal_mark() { mark=$(date +%s%6N); }
journal_since() {
  journalctl --sync 2>/dev/null
  journalctl -u trunx.service --since "@$((mark / 1000000))" -o json |
    jq -r --arg mark "$mark" 'select(._PID != "1" and (.__REALTIME_TIMESTAMP | tonumber) >= ($mark | tonumber)) | .MESSAGE'
}
