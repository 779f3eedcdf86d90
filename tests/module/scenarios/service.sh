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
