# rmmod with a team present removes the bond and VLAN devices the module
# made, restores the ports, and leaves everything else alone.
check "a bond of someone else's" ip link add hand0 type bond
check "rmmod trunx" rmmod trunx
refute "no interface trunx" loaded
refute "team1 removed" ip link show team1
refute "v10 removed" ip link show v10
check "hand0 still there" ip link show hand0
refute "eth0 released" has "master" ip link show eth0
check "eth0 up again, as before COMMIT" has ",UP" ip link show eth0
check "eth1 up again, as before COMMIT" has ",UP" ip link show eth1
check "hand0 removed by hand" ip link del hand0
