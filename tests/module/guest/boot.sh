#!/bin/bash
# One boot of the Debian guest (tests/module/debian-guest.sh), run by
# trunx-guest.service from the archive on /dev/vdb: once the boot has
# finished, the scenarios named in ./scenarios.list, each printing its one
# RIG-RESULT line (the rig's tests/module/lib.sh), then the kernel's check,
# and the end the host asked for in ./end (reboot or poweroff). Everything
# goes to the second serial port, which the host keeps as BOOT.log.
cd /run/trunx-guest
exec >/dev/ttyS1 2>&1
echo "GUEST-BOOT $(uname -r), $(cut -d ' ' -f 1 /proc/uptime) s after the kernel started"
# The boot is over once every unit that starts at boot has started or failed.
state=$(timeout 300 systemctl is-system-running --wait)
echo "GUEST-SYSTEM $state, $(cut -d ' ' -f 1 /proc/uptime) s"
systemctl --failed --no-legend --plain | sed 's/^/  failed: /'
for s in $(cat scenarios.list); do
  echo "RIG-START $s"
  bash -c ". ./lib.sh; . ./guest-lib.sh; . ./scenarios/$s.sh; finish $s" </dev/null
done
# Whatever the scenarios did, the kernel reported nothing: no warning, oops
# or hung task (as the rig's /init checks).
reports='WARNING:|BUG:|Oops|INFO: task .* blocked|unregister_netdevice: waiting'
if dmesg | grep -qE "$reports"; then
  echo "RIG-RESULT kernel FAIL"
  dmesg | sed -n -E "/$reports/,\$p" | head -n 120 | sed 's/^/  kernel: /'
else
  echo "RIG-RESULT kernel PASS"
fi
echo "RIG-DMESG"
dmesg | grep -E 'trunx|bond|8021q' | sed 's/^/  dmesg: /' | tail -n 40
end=$(cat end)
echo "GUEST-END $end"
sync
systemctl "$end"
