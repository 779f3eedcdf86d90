# A user without CAP_NET_ADMIN may identify the module and query it, and
# changes nothing.
check "modprobe trunx" modprobe trunx
console "CREATE AGGREGATOR rootagg" "USE ADAPTER eth2"
as_user() {
  printf '%s\n' "$@" >/tmp/user.in
  /sbin/setpriv --reuid=1000 --regid=1000 --clear-groups trunxctl </tmp/user.in >/tmp/user.out 2>/tmp/user.err
  out=$(cat /tmp/user.out)
  err=$(cat /tmp/user.err)
}
as_user "CONNECT TRUNX" "CREATE AGGREGATOR u1" "USE ADAPTER eth3" "CREATE VADAPTER v1" \
  "ATTACH ADAPTER eth2 TO rootagg" "COMMIT rootagg" "DELETE AGGREGATOR rootagg" "STATUS"
expect_text "a user's output" "connect to TRUNX successfully.
Create new vadapter v1 failed.
The names of pre-created aggregators:
rootagg
Total 1 aggregators
The names of used adapter:
eth2
Total 1 adapter in use." "$out"
expect_text "a user's errors" "Use adapter eth3 failed." "$err"
console "STATUS AGGREGATOR rootagg"
check "rootagg unchanged: no adapter attached" has "No attach adapters" echo "$out"
refute "no bond made for a user" ip link show rootagg
check "rmmod trunx" rmmod trunx
