#!/usr/bin/env bash
# A minimal Debian 12 system with systemd, for tests/module/debian-guest.sh:
# made by mmdebstrap from Debian's packages (the apt sources this machine
# uses), with Debian's kernel RELEASE and the few of its modules a guest
# under QEMU needs, as an ext4 disk image. Made once a machine and kept
# outside the work tree, in
#   ${TRUNX_CACHE:-${XDG_CACHE_HOME:-~/.cache}/trunx}/debian-guest/RELEASE-DIGEST
# where DIGEST is that of this script, of the files it puts into the image
# (tests/module/guest/image/) and of the apt sources: a change to any of them
# makes the image anew (and removes the one it replaces). Prints that
# directory, which holds
#   disk.raw           the root file system (ext4, sparse): copy it, never
#                      boot it; read it under a shared lock of ../lock
#   vmlinuz, initrd.gz the kernel, and a small initramfs of busybox that
#                      loads virtio_blk and ext4 and mounts /dev/vda
#   release, seconds   RELEASE, and how long the image took to make
#   build.log          mmdebstrap's output
#
#   tests/module/debian-image.sh RELEASE
#
# The system: Debian's minbase variant with systemd as init, udev, kmod,
# iproute2, dbus, jq (the checks read JSON) and dkms (trunx-dkms depends on
# it; it brings its compiler, but no kernel headers: DKMS in the guest builds
# nothing). Recommends are left out, as mmdebstrap does. On top: a machine
# id, a host name, /etc/fstab for /dev/vda, the kernel's modules for virtio
# (PCI, block, network), ext4, bonding and 802.1Q with their dependencies,
# depmod's tables, and the unit trunx-guest.service (enabled), which runs
# the steps a test brings on a second disk.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
top=$(cd "$(dirname "$0")/../.." && pwd)
here=$top/tests/module
release=${1:?usage: debian-image.sh RELEASE}
say() { echo "debian-image.sh: $*" >&2; }
source "$here/host.sh"

for tool in mmdebstrap mkfs.ext4 busybox cpio; do
  command -v "$tool" >/dev/null || { say "no $tool (scripts/setup.sh)"; exit 1; }
done
[ "$(id -u)" = 0 ] || { say "mmdebstrap makes the image as root (its owners and devices)"; exit 1; }

packages=systemd,systemd-sysv,udev,kmod,iproute2,dbus,jq,dkms
# Modules in the image (with their dependencies); ext4's crc32c is a soft
# dependency, named here.
initrd_modules=(virtio_pci virtio_blk crc32c_generic ext4)
image_modules=("${initrd_modules[@]}" virtio_net bonding 8021q)

cache=${TRUNX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/trunx}/debian-guest
mkdir -p "$cache"
scratch=$(mktemp -d "$cache/.scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The apt sources this machine uses for its own Debian release, as one-line
# entries (a mirror or proxy of the host's is the guest's too), and the
# settings of apt's downloads that the host has (a proxy, stale indexes
# accepted).
suite=bookworm
apt-get indextargets --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  awk -v suite="$suite" '$1 == "deb" && ($3 == suite || index($3, suite "-") == 1)' | sort -u \
  >"$scratch/sources.list"
[ -s "$scratch/sources.list" ] || { say "no apt source of Debian $suite on this machine"; exit 1; }
apt-config dump Acquire::http Acquire::https Acquire::Check-Valid-Until Acquire::Check-Date \
  >"$scratch/apt.conf"

digest=$( (cat "$0" "$here"/guest/image/* "$scratch/sources.list" "$scratch/apt.conf") | sha256sum | cut -c 1-12)
dir=$cache/$release-$digest

# One image made at a time; a second caller waits and takes its result.
exec 9>"$cache/lock"
flock 9
if [ -f "$dir/done" ]; then
  echo "$dir"
  exit 0
fi

started=$(date +%s)
say "making the Debian $suite image for $release (log: $dir/build.log)"
rm -rf "$dir"
mkdir -p "$dir"
fail() {
  tail -n 40 "$dir/build.log" >&2
  say "$*"
  exit 1
}

# ---- the kernel, and the parts of its modules the image takes ----
kernel=$cache/kernel-$release
m=./lib/modules/$release/kernel
fetch_kernel "$release" "$kernel" "$scratch" "$m/drivers/block/*" "$m/fs/ext4/*" "$m/fs/jbd2/*" \
  "$m/fs/mbcache.ko*" "$m/crypto/*" "$m/arch/x86/crypto/*"
cp "$kernel/boot/vmlinuz-$release" "$dir/vmlinuz"

# ---- the system ----
root=$scratch/root
mmdebstrap --variant=minbase --include="$packages" --aptopt="$scratch/apt.conf" \
  "$suite" "$root" "$scratch/sources.list" >"$dir/build.log" 2>&1 || fail "mmdebstrap failed"
tr -d - </proc/sys/kernel/random/uuid >"$root/etc/machine-id"
echo trunx-guest >"$root/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\ttrunx-guest\n' >"$root/etc/hosts"
printf '/dev/vda\t/\text4\trw,errors=remount-ro\t0\t1\n' >"$root/etc/fstab"
install -m 755 "$here/guest/image/trunx-guest" "$root/usr/local/sbin/trunx-guest"
install -m 644 "$here/guest/image/trunx-guest.service" "$root/etc/systemd/system/trunx-guest.service"
ln -s ../trunx-guest.service "$root/etc/systemd/system/multi-user.target.wants/trunx-guest.service"
mkdir -p "$root/lib/modules/$release"
copy_modules "$root" "$release" "$kernel" "${image_modules[@]}" >>"$dir/build.log" || fail "modules missing"
depmod -b "$root" "$release"

# ---- the initramfs: busybox and kmod load the disk's modules, /init mounts it ----
stage=$scratch/initrd
stage_base "$release"
copy_with_libs /usr/bin/kmod /bin/kmod
ln -s /bin/kmod "$stage/sbin/modprobe"
mkdir -p "$stage/root"
copy_modules "$stage" "$release" "$kernel" "${initrd_modules[@]}" >>"$dir/build.log" || fail "modules missing"
depmod -b "$stage" "$release"
cat >"$stage/init" <<'EOF'
#!/bin/busybox sh
# Loads what mounting /dev/vda takes, then hands over to its systemd.
/bin/busybox --install -s /bin
export PATH=/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in virtio_pci virtio_blk crc32c_generic ext4; do /sbin/modprobe "$m"; done
for i in $(seq 100); do [ -b /dev/vda ] && break; sleep 0.1; done
mount -t ext4 -o rw /dev/vda /root || { echo "initrd: /dev/vda not mounted"; poweroff -f; }
mount --move /dev /root/dev
umount /sys /proc
exec switch_root /root /sbin/init
EOF
chmod +x "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir/initrd.gz"

# ---- the disk: ext4 made from the tree, sparse ----
mkfs.ext4 -q -F -L trunx-root -d "$root" "$dir/disk.raw" 2G >>"$dir/build.log" 2>&1 || fail "mkfs.ext4 failed"
echo "$release" >"$dir/release"
echo $(( $(date +%s) - started )) >"$dir/seconds"
touch "$dir/done"
say "made the image for $release in $(cat "$dir/seconds") s ($(du -sh --apparent-size "$root" | cut -f 1) of files)"
# Images of an older recipe for this kernel are of no more use, nor images
# and kernels of a kernel whose headers are gone (a newer one came).
for old in "$cache"/*/; do
  old=${old%/}
  name=$(basename "$old")
  case $name in
    kernel-*) rel=${name#kernel-} ;;
    "$release"-*) [ "$old" = "$dir" ] || rm -rf "$old"; continue ;;
    *) rel=${name%-*} ;;
  esac
  [ -d "/usr/src/linux-headers-$rel" ] || rm -rf "$old"
done
echo "$dir"
