# The two packages as an administrator installs them: trunx-tools and
# trunx-dkms with dpkg. The guest has no compiler and no kernel headers, so
# trunx-dkms's postinst registers the source with DKMS and skips the build,
# as on any machine without headers; the build DKMS made on the host from the
# package's own source and dkms.conf comes in as a binaries-only DKMS
# tarball, and this guest's DKMS installs it. Then START, a real team and
# STOP through the installed console, modprobe and rmmod, and removal.
rel=$(uname -r)
# dpkg and DKMS by their paths (busybox's shell prefers its own dpkg), with
# their GNU tools first in PATH.
dpkg() { PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/bin/dpkg "$@"; }
dpkg_query() { PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/bin/dpkg-query "$@"; }
dkms() { PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/sbin/dkms "$@"; }
# The console the package installed, never the rig's own /bin/trunxctl.
trunxctl() { /usr/sbin/trunxctl "$@"; }
show() { sed 's/^/  | /' "$@"; }

# The rig's own module and modprobe.d file go: from here on only the
# packages provide them.
rm -f "/lib/modules/$rel/extra/trunx.ko" /etc/modprobe.d/trunx.conf
/sbin/depmod -a
refute "no trunx module before the packages" modprobe -n trunx
modprobe -n -v trunx 2>&1 | show
# bash's process substitution, which DKMS uses, needs /dev/fd.
[ -e /dev/fd ] || ln -s /proc/self/fd /dev/fd
refute "no console before the packages" test -e /usr/sbin/trunxctl

dpkg -i /packages/trunx-tools_*.deb >/tmp/dpkg-tools.log 2>&1 || fail "dpkg -i trunx-tools"
show /tmp/dpkg-tools.log
dpkg -i /packages/trunx-dkms_*_all.deb >/tmp/dpkg-dkms.log 2>&1 || fail "dpkg -i trunx-dkms"
show /tmp/dpkg-dkms.log
for p in trunx-tools trunx-dkms; do
  expect_text "dpkg: $p installed" "install ok installed" "$(dpkg_query -W -f='${Status}' "$p" 2>&1)"
done
version=$(dpkg_query -W -f='${Version}' trunx-dkms)
check "the postinst registered the source with DKMS" has "trunx/$version: added" dkms status
check "the postinst skipped the build: no headers here" has "kernel headers for this kernel do not seem to be installed" cat /tmp/dpkg-dkms.log
check "the source in /usr/src" test -f "/usr/src/trunx-$version/dkms.conf"
check "the modprobe.d file" test -f /lib/modprobe.d/trunx.conf
check "the manual page" test -f /usr/share/man/man4/trunx.4.gz
# trunx-tools' boot service and its example configuration, a conffile. (No
# systemd here: the postinst's deb-systemd-helper is missing, which it allows.)
check "the boot service" test -f /lib/systemd/system/trunx.service
check "the example configuration is a conffile" has "/etc/trunx/trunx.conf" dpkg_query -W -f='${Conffiles}' trunx-tools

# The host's build: DKMS takes the source from /usr/src again and the built
# module from the tarball, then installs it (and runs depmod).
dkms remove -m trunx -v "$version" --all >/tmp/dkms.log 2>&1 || fail "dkms remove"
dkms ldtarball /packages/trunx-binaries.dkms.tar.gz >>/tmp/dkms.log 2>&1 || fail "dkms ldtarball"
dkms install -m trunx -v "$version" -k "$rel" >>/tmp/dkms.log 2>&1 || fail "dkms install"
show /tmp/dkms.log
check "DKMS: installed for $rel" has "trunx/$version, $rel, x86_64: installed" dkms status
# DKMS packs it as the kernel packs its own modules (6.12: xz).
ko=updates/dkms/trunx.ko
grep -q '\.ko\.xz:' "/lib/modules/$rel/modules.dep" && ko=$ko.xz
check "the module in updates/dkms" test -f "/lib/modules/$rel/$ko"
check "modules.dep knows it" grep -q "^$ko:" "/lib/modules/$rel/modules.dep"
expect_text "the module's licence" "GPL" "$(modinfo -F license trunx 2>&1)"
check "modprobe finds it" modprobe -n trunx

# START and a team through the installed console.
console "START TRUNX" \
  "CONNECT TRUNX" \
  "CREATE AGGREGATOR team1" \
  "USE ADAPTER eth0" \
  "USE ADAPTER eth1" \
  "ATTACH ADAPTER eth0 TO team1" \
  "ATTACH ADAPTER eth1 TO team1" \
  "CREATE VADAPTER v20" \
  "SET ATTRIBUTE VLAN OF VADAPTER v20 TO 20" \
  "ATTACH VADAPTER v20 TO team1" \
  "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO GLB WITH VLAN" \
  "COMMIT team1" \
  "STATUS AGGREGATOR team1" \
  "BYE"
tab=$(printf '\t')
expect_text "the installed console's session" "start TRUNX successfully.
connect to TRUNX successfully.
Create new vadapter v20.
Commit successfully.
Status of aggregator team1 :
${tab}AGGREGATOR MODE: GLB (WITH VLAN)

Attached adapters
${tab}eth0
${tab}eth1

Attached vadapters
${tab}v20

Bye." "$out"
expect_text "the installed console's errors" "" "$err"
expect_text "the installed console's exit status" 0 "$status"
check "START loaded trunx" loaded
check "bonding came first" has "bonding" lsmod
check "8021q came first" has "8021q" lsmod
# (bonding shows its parameters nowhere: no bond0 is what max_bonds=0 does.)
check "modprobe's configuration: the package's bonding options" has "options bonding max_bonds=0" modprobe -c
refute "bonding made no bond0 of its own" ip link show bond0
check "team1 is a bond in mode balance-alb" has "bond mode balance-alb" ip -d link show team1
check "eth0 is a port of team1" has "master team1" ip link show eth0
check "eth1 is a port of team1" has "master team1" ip link show eth1
check "v20 is VLAN 20 on team1" has "vlan protocol 802.1Q id 20" ip -d link show v20

console "STOP TRUNX" "BYE"
expect_text "STOP through the installed console" "stop TRUNX successfully.
Bye." "$out"
refute "STOP unloaded trunx" loaded
refute "STOP removed team1" ip link show team1
refute "eth0 is nobody's port again" has "master" ip link show eth0

# modprobe and rmmod themselves.
check "modprobe trunx" modprobe trunx
check "modprobe loaded it" loaded
# What trunx.service runs at boot, on the file as shipped: nothing to send.
out=$(/usr/sbin/trunxapply /etc/trunx/trunx.conf 2>&1)
expect_text "trunxapply of the shipped /etc/trunx/trunx.conf: status" 0 "$?"
expect_text "trunxapply of the shipped /etc/trunx/trunx.conf: nothing sent" "" "$out"
console "CREATE AGGREGATOR team2" "USE ADAPTER eth0" "ATTACH ADAPTER eth0 TO team2" "COMMIT team2" "BYE"
expect_text "a second team" "Commit successfully.
Bye." "$out"
check "team2 is an active-backup bond" has "bond mode active-backup" ip -d link show team2
check "rmmod trunx" rmmod trunx
refute "rmmod unloaded it" loaded
refute "rmmod removed team2" ip link show team2

# Removing the packages takes the module out of DKMS and every kernel.
dpkg -r trunx-dkms trunx-tools >/tmp/dpkg-remove.log 2>&1 || fail "dpkg -r"
show /tmp/dpkg-remove.log
refute "DKMS forgot trunx" has "trunx" dkms status
refute "the module is gone" test -e "/lib/modules/$rel/$ko"
refute "modprobe finds no trunx" modprobe -n trunx
refute "the modprobe.d file is gone" test -e /lib/modprobe.d/trunx.conf
refute "the console is gone" test -e /usr/sbin/trunxctl
refute "the boot service is gone" test -e /lib/systemd/system/trunx.service
check "removing keeps the conffile" test -f /etc/trunx/trunx.conf
