# The README's session on the real module: the console prints what it
# prints on the stand-in, and the bond, its ports and the VLAN device are real.
check "modprobe trunx" modprobe trunx
check "the interface trunx" loaded
console "CONNECT TRUNX" \
  "CREATE AGGREGATOR team1" \
  "USE ADAPTER eth0" \
  "USE ADAPTER eth1" \
  "ATTACH ADAPTER eth0 TO team1" \
  "ATTACH ADAPTER eth1 TO team1" \
  "CREATE VADAPTER v10" \
  "SET ATTRIBUTE VLAN OF VADAPTER v10 TO 10" \
  "SET ATTRIBUTE PRIORITY OF VADAPTER v10 TO 3" \
  "ATTACH VADAPTER v10 TO team1" \
  "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO 802.3AD WITH VLAN" \
  "COMMIT team1" \
  "STATUS" \
  "STATUS AGGREGATOR team1" \
  "STATUS ADAPTER eth0" \
  "STATUS VADAPTER v10" \
  "CREATE AGGREGATOR team1" \
  "BYE"
tab=$(printf '\t')
expect_text "the session's output" "connect to TRUNX successfully.
Create new vadapter v10.
Commit successfully.
The names of pre-created aggregators:
team1
Total 1 aggregators
The names of used adapter:
eth0
eth1
Total 2 adapter in use.
The names of pre-created virtual adapters:
v10
Total 1 virtual adapters
Status of aggregator team1 :
${tab}AGGREGATOR MODE: 802.3AD (WITH VLAN)

Attached adapters
${tab}eth0
${tab}eth1

Attached vadapters
${tab}v10

Status of adapter eth0 
${tab}Attached to aggregator: team1
${tab}LINK UP
${tab}SPEED: 100
${tab}DUPLEX: FULL
Status of vadapter v10 
${tab}Attached to aggregator: team1
${tab}VLAN ID: 10
${tab}PRIORITY: 3
Aggregator already exists.
Bye." "$out"
expect_text "the session's errors" "" "$err"
expect_text "the session's exit status" 0 "$status"

ip -d link show team1 | sed 's/^/  ip: /'
ip -d link show v10 | sed 's/^/  ip: /'
check "team1 is a bond in mode 802.3ad" has "bond mode 802.3ad" ip -d link show team1
check "team1 watches its ports' links every 100 ms" has "miimon 100" ip -d link show team1
check "team1 is up" has ",UP" ip link show team1
check "eth0 is a port of team1" has "master team1" ip link show eth0
check "eth1 is a port of team1" has "master team1" ip link show eth1
check "v10 is VLAN 10" has "vlan protocol 802.1Q id 10" ip -d link show v10
check "v10 lies on team1" has "v10@team1" ip link show v10
check "v10 sends every priority as 3" has "egress-qos-map { 0:3 1:3 2:3 3:3 4:3 5:3 6:3 7:3" ip -d link show v10
check "v10 is up" has ",UP" ip link show v10
check "/proc/net/bonding: 802.3ad" has "IEEE 802.3ad Dynamic link aggregation" cat /proc/net/bonding/team1
check "/proc/net/bonding: eth0" has "Slave Interface: eth0" cat /proc/net/bonding/team1
check "/proc/net/bonding: eth1" has "Slave Interface: eth1" cat /proc/net/bonding/team1
