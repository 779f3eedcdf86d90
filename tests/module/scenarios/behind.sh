# Interfaces removed or renamed behind the module's back leave its table;
# a bond removed behind its back is made again by the next COMMIT.
check "modprobe trunx" modprobe trunx
check "modprobe dummy" modprobe dummy numdummies=0
check "a dummy adapter" ip link add d0 type dummy
console "CREATE AGGREGATOR bh" "USE ADAPTER d0" "USE ADAPTER eth2" "ATTACH ADAPTER eth2 TO bh" \
  "SET ATTRIBUTE MODE OF AGGREGATOR bh TO NONE" "COMMIT bh" \
  "USE ADAPTER lo" "USE ADAPTER bh" "USE ADAPTER nosuch0"
expect_text "COMMIT bh" "Commit successfully." "$out"
expect_text "not adapters: loopback, a bond, a missing one" "Use adapter lo failed.
Use adapter bh failed.
Use adapter nosuch0 failed." "$err"

check "d0 removed" ip link del d0
console "STATUS ADAPTER"
expect_text "d0 left the table" "The names of used adapter:
eth2
Total 1 adapter in use." "$out"

check "bh removed behind the module's back" ip link del bh
console "STATUS AGGREGATOR" "COMMIT bh"
expect_text "bh still in the table, made again" "The names of pre-created aggregators:
bh
Total 1 aggregators
Commit successfully." "$out"
check "bh made again" has "master bh" ip link show eth2

check "eth2 set down" ip link set eth2 down
check "eth2 renamed" ip link set eth2 name lan2
console "STATUS ADAPTER" "STATUS AGGREGATOR bh"
check "a renamed adapter left the table" has "No attach adapters" echo "$out"
refute "a renamed adapter is not listed" has "eth2" echo "$out"
check "lan2 named eth2 again" ip link set lan2 name eth2
check "eth2 up" ip link set eth2 up
check "rmmod trunx" rmmod trunx
refute "bh removed at unload" ip link show bh
