# START, STOP and RESTART through the real /sbin/modprobe and /sbin/rmmod;
# with no interface "trunx" the console sends nothing, so no request loads
# the module behind STOP's back (not even the release at the end).
refute "not loaded at boot" loaded
console "CONNECT TRUNX" "STATUS" "BYE"
expect_text "without the module: output" "No aggregators
Bye." "$out"
expect_text "without the module: errors" "connect to TRUNX failed." "$err"
refute "a root console loaded nothing" loaded

console "START TRUNX" "CONNECT TRUNX" "CREATE AGGREGATOR t" "STOP TRUNX" "CONNECT TRUNX" "STATUS" "BYE"
expect_text "START, STOP: output" "start TRUNX successfully.
connect to TRUNX successfully.
stop TRUNX successfully.
No aggregators
Bye." "$out"
expect_text "START, STOP: errors" "connect to TRUNX failed." "$err"
refute "STOP sticks after the console's end" loaded
refute "bonding made no bond0 of its own" ip link show bond0

console "START TRUNX" "CREATE AGGREGATOR t" "RESTART TRUNX" "STATUS" "STOP TRUNX" "STOP TRUNX" "RESTART TRUNX"
expect_text "RESTART: output" "start TRUNX successfully.
stop TRUNX successfully.
start TRUNX successfully.
No aggregators
stop TRUNX successfully.
Restart trunx failed." "$out"
# rmmod says why on the same standard error.
expect_text "RESTART: errors" "stop TRUNX failed.
stop TRUNX failed." "$(echo "$err" | grep -v '^rmmod: ')"
refute "stopped at the end" loaded

# The module unloaded by someone else while a root console runs, after its
# requests went straight to the I/O control: the next one finds no
# interface (ENODEV) and loads nothing, since the console keeps
# CAP_SYS_MODULE out of its effective capabilities; the ones after it look
# at sysfs first again.
check "modprobe trunx" modprobe trunx
{
  printf '%s\n' "CONNECT TRUNX" "CREATE AGGREGATOR t"
  sleep 2
  rmmod trunx
  printf '%s\n' "STATUS" "CONNECT TRUNX" "BYE"
} | trunxctl >/tmp/console.out 2>/tmp/console.err
expect_text "unloaded behind the console: output" "connect to TRUNX successfully.
No aggregators
Bye." "$(cat /tmp/console.out)"
expect_text "unloaded behind the console: errors" "connect to TRUNX failed." "$(cat /tmp/console.err)"
refute "unloaded behind the console: no request loaded it again" loaded
# CapPrm and CapEff of the console itself (the shell line's parent).
printf '%s\n' "CONNECT TRUNX" "! grep -E '^Cap(Prm|Eff)' /proc/\$PPID/status" | trunxctl >/tmp/caps 2>/dev/null
prm=$(sed -n 's/^CapPrm:[[:space:]]*//p' /tmp/caps)
eff=$(sed -n 's/^CapEff:[[:space:]]*//p' /tmp/caps)
# CAP_SYS_MODULE is bit 16.
expect_text "the console keeps CAP_SYS_MODULE permitted" 1 "$(( (0x${prm:-0} >> 16) & 1 ))"
expect_text "the console has CAP_SYS_MODULE out of its effective set" 0 "$(( (0x${eff:-0} >> 16) & 1 ))"
