# The module's I/O control fuzzed (tools/trunxfuzz.c): requests of every
# code with hostile values and buffers, from several processes, while
# interfaces change behind the module's back and the module is unloaded and
# loaded again. Afterwards the module unloads, nothing it made is left (no
# new interface, no bond, no 802.1Q device), eth0..eth3 are as they were,
# and the module loads and unloads again.
# $fuzz, from the kernel command line (rig.sh's TRUNX_FUZZ), is
# [SEED][:SECONDS]: by default a random seed and 120 s. A boot has 300 s
# (1200 s under the debug kernel): SECONDS leaves room for the boot, the
# checks here, and the fuzzer's wait for a process that hangs (75 s).
seed=${fuzz%%:*}
seconds=
case $fuzz in *:*) seconds=${fuzz#*:} ;; esac
[ -n "$seed" ] || seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
[ -n "$seconds" ] || seconds=120
case $seed$seconds in
  *[!0-9]*)
    fail "fuzz=$fuzz: not [SEED][:SECONDS] (digits)"
    seed=1 seconds=0 ;;
esac

# The state of a port: index, up or down, address, master, MTU.
port_state() {
  p=/sys/class/net/$1
  master=none
  [ -e "$p/master" ] && master=$(basename "$(readlink "$p/master")")
  echo "ifindex $(cat "$p/ifindex" 2>/dev/null) up $(( $(cat "$p/flags" 2>/dev/null || echo 0) & 1 ))" \
    "address $(cat "$p/address" 2>/dev/null) master $master mtu $(cat "$p/mtu" 2>/dev/null)"
}
# Every interface's name (not bonding_masters, a file), one a line.
interfaces() {
  for d in /sys/class/net/*; do [ -L "$d" ] && echo "${d##*/}"; done | sort
}
devtype() { grep -s '^DEVTYPE=' "/sys/class/net/$1/uevent" | cut -d= -f2; }

# The modules whose devices the fuzzing makes, loaded before the state is
# taken (none makes a device of its own: bonding has max_bonds=0).
check "modprobe bonding" modprobe bonding
check "modprobe 8021q" modprobe 8021q
check "modprobe dummy" modprobe dummy numdummies=0
check "modprobe bridge" modprobe bridge
before=$(interfaces)
for i in 0 1 2 3; do eval "state$i=\$(port_state eth$i)"; done

check "modprobe trunx" modprobe trunx
echo "  fuzzing with seed $seed for $seconds s (replay: TRUNX_FUZZ=$seed:$seconds)"
{ trunxfuzz -s "$seed" -t "$seconds" -p 4 -i eth0,eth1,eth2,eth3; echo $? >/tmp/fuzz.status; } 2>&1 |
  sed 's/^/  /'
expect_text "trunxfuzz's exit status" 0 "$(cat /tmp/fuzz.status)"
# What the module said of failures meanwhile, counted (for whoever reads the
# log; rig.sh shows only the end of the kernel's).
dmesg | grep 'trunx: ' | grep -vE 'left the table|out-of-tree|verification failed' |
  sed 's/^\[[^]]*\] //' | sort | uniq -c | sort -rn | head -n 20 | sed 's/^/  module: /'

# The module unloads (a request of the fuzzer's may still hold it briefly).
n=0
until rmmod trunx 2>/dev/null; do
  n=$((n + 1))
  [ "$n" -lt 10 ] || break
  sleep 0.5
done
refute "rmmod trunx after the fuzzing" loaded

# Nothing the module made is left: no bond or 802.1Q device at all. (Names
# may hold any byte but blanks and slashes: read a line at a time.)
interfaces >/tmp/fuzz.interfaces
while read -r n; do
  case $(devtype "$n") in
    bond|vlan) fail "left after unload: $n, a $(devtype "$n") device" ;;
  esac
done </tmp/fuzz.interfaces
# The fuzzer's dummies removed, nothing else is new, nothing is missing.
for n in fz0 fz1 fz2 fz3 fz4 fz5; do
  [ -e "/sys/class/net/$n" ] || continue
  if ethtool -i "$n" 2>/dev/null | grep -qx 'driver: dummy'; then
    check "$n removed" ip link del "$n"
  else
    fail "$n is not the fuzzer's dummy: $(ip -d link show "$n" 2>&1 | tr '\n' ' ')"
  fi
done
expect_text "the interfaces as before" "$before" "$(interfaces)"
# Every port as it was.
for i in 0 1 2 3; do
  eval "was=\$state$i"
  expect_text "eth$i as before" "$was" "$(port_state eth$i)"
done

# The module loads, answers, and unloads again.
check "modprobe trunx again" modprobe trunx
expect_status "CREATE AGGREGATOR after the fuzzing" 0 3 fzt
expect_status "DELETE AGGREGATOR after the fuzzing" 0 6 fzt
check "rmmod trunx again" rmmod trunx
# Left as the next scenario expects, whatever happened.
for i in 0 1 2 3; do ip link set "eth$i" nomaster 2>/dev/null; ip link set "eth$i" up; done
