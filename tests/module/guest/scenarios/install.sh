# First boot: the two packages installed with dpkg, as an administrator
# does. trunx-dkms first: its postinst registers the source with DKMS, which
# builds nothing here (no kernel headers), so the build DKMS made on the host
# from the same source comes in as a binaries-only DKMS tarball (as on a
# machine with headers, the module is in place before trunx-tools is
# configured). trunx-tools' postinst enables and starts trunx.service, which
# loads the module and applies the example configuration: nothing. Then the
# administrator's own /etc/trunx/trunx.conf and systemd-networkd's address
# for v12, both for the next boot.
rel=$(uname -r)
pkg=/run/trunx-guest/packages
refute "no trunx module before the packages" modprobe -n trunx

dpkg -i "$pkg"/trunx-dkms_*_all.deb >/tmp/dpkg-dkms.log 2>&1 || fail "dpkg -i trunx-dkms"
show /tmp/dpkg-dkms.log
check "the postinst skipped the build: no headers here" \
  has "kernel headers for this kernel do not seem to be installed" cat /tmp/dpkg-dkms.log
version=$(dpkg-query -W -f='${Version}' trunx-dkms)
{
  dkms remove -m trunx -v "$version" --all &&
    dkms ldtarball "$pkg/trunx-binaries.dkms.tar.gz" &&
    dkms install -m trunx -v "$version" -k "$rel"
} >/tmp/dkms.log 2>&1 || fail "the host's DKMS build loaded and installed"
show /tmp/dkms.log
check "DKMS: installed for $rel" has "trunx/$version, $rel, x86_64: installed" dkms status
check "modprobe finds trunx" modprobe -n trunx

dpkg -i "$pkg"/trunx-tools_*.deb >/tmp/dpkg-tools.log 2>&1 || fail "dpkg -i trunx-tools"
show /tmp/dpkg-tools.log
for p in trunx-dkms trunx-tools; do
  expect_text "dpkg: $p installed" "install ok installed" "$(dpkg-query -W -f='${Status}' "$p" 2>&1)"
done
check "trunxapply installed" test -x /usr/sbin/trunxapply
check "the unit installed" test -f /lib/systemd/system/trunx.service
check "the example configuration installed" test -f "$conf"
expect_text "the postinst enabled trunx.service" enabled "$(systemctl is-enabled trunx.service 2>&1)"
expect_text "the postinst started trunx.service" active "$(systemctl is-active trunx.service 2>&1)"
check "the service loaded the module" loaded
refute "the example configuration made no bond" has "bond" ip -d link show type bond
systemctl status trunx.service --no-pager 2>&1 | show

# The administrator's configuration, checked as trunxcheck(1) says.
cp team.conf "$conf"
check "trunxcheck finds the configuration clean" trunxcheck "$conf"
mkdir -p /etc/systemd/network
cp v12.network /etc/systemd/network/50-v12.network
check "systemctl enable systemd-networkd" systemctl enable systemd-networkd.service
refute "nothing made before the reboot" ip link show team1
