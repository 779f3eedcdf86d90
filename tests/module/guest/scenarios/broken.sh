# A file with a syntax error: `systemctl reload trunx` fails, nothing
# changes, the journal names the file and line; the service stays active.
cp "$conf" /tmp/good.conf
before=$(indexes team1 v12 v13 v14)
sed -i 's/^SET ATTRIBUTE VLAN OF VADAPTER v14 TO 14$/SET ATTRIBUTE VLAN OF VADAPTER v14 TO fourteen/' "$conf"
line=$(grep -n 'TO fourteen$' "$conf" | cut -d : -f 1)
[ -n "$line" ] || fail "the file was not broken"
journal_mark
refute "systemctl reload trunx fails" systemctl reload trunx.service
journal_since >/tmp/broken.journal
show /tmp/broken.journal
check "the journal has $conf:$line:" grep -qF "$conf:$line:" /tmp/broken.journal
refute "nothing was sent" grep -qE '^[A-Z][A-Z_]+ ' /tmp/broken.journal
expect_text "every device kept" "$before" "$(indexes team1 v12 v13 v14)"
expect_text "trunx.service is still active" active "$(systemctl is-active trunx.service 2>&1)"
journalctl -u trunx.service -n 8 --no-pager -o short-monotonic 2>&1 | show
cp /tmp/good.conf "$conf"
