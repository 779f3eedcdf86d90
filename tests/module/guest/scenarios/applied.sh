# After a reboot: trunx.service applied /etc/trunx/trunx.conf at boot.
expect_text "trunx.service is active" active "$(systemctl is-active trunx.service 2>&1)"
check "the module is loaded" loaded
team_is_up
journalctl -b -u trunx.service -o cat >/tmp/boot.journal
check "the journal shows the boot's COMMIT" grep -q "COMMIT aggr=team1" /tmp/boot.journal
show /tmp/boot.journal
