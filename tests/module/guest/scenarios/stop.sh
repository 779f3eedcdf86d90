# Stopping the service leaves the teams in place (and the module loaded);
# starting it again changes nothing.
before=$(indexes team1 v12 v13 v14)
check "systemctl stop trunx" systemctl stop trunx.service
expect_text "trunx.service is inactive" inactive "$(systemctl is-active trunx.service 2>&1)"
check "the module is still loaded" loaded
expect_text "every device kept" "$before" "$(indexes team1 v12 v13 v14)"
check "eth0 is still a port of team1" has "master team1" ip link show eth0
check "v12 kept its address" has "inet 192.0.2.1/24" ip -4 addr show v12
journal_mark
check "systemctl start trunx" systemctl start trunx.service
expect_text "started again: nothing sent" "" "$(journal_since)"
expect_text "started again: every device kept" "$before" "$(indexes team1 v12 v13 v14)"
