# The host's side of a guest boot, shared by the rig (tests/module/rig.sh)
# and the module benchmarks (bench/module.sh): the kernel image, the
# initramfs's programs and modules, and the guest's NICs. Sourced with bash;
# the caller sets top, say() and, before staging, stage.

# The newest kernel of a series (6.1 by default, or 6.12) whose headers are
# installed: the generic amd64 flavour, not cloud or rt.
headers_release() {  # [SERIES]
  (cd /usr/src && ls -d "linux-headers-${1:-6.1}".*-amd64 2>/dev/null) |
    grep -Ev -- '-(cloud|rt)-amd64$' | sed 's/^linux-headers-//' | sort -V | tail -n 1
}

# The kernel image of RELEASE, and the parts of its modules an initramfs may
# take, unpacked into KERNEL_DIR once (apt-get download, then dpkg-deb).
fetch_kernel() {  # RELEASE KERNEL_DIR SCRATCH_DIR
  local release=$1 kernel=$2 download=$3/download
  [ ! -f "$kernel/boot/vmlinuz-$release" ] || return 0
  rm -rf "$kernel" "$kernel.part" "$download"
  mkdir -p "$download" "$kernel.part"
  (cd "$download" && apt-get download "linux-image-$release" >/dev/null 2>&1) ||
    { apt-get update >/dev/null && (cd "$download" && apt-get download "linux-image-$release" >/dev/null 2>&1); }
  dpkg-deb --fsys-tarfile "$download"/linux-image-"$release"_*.deb |
    tar -x -C "$kernel.part" --wildcards "./boot/vmlinuz-$release" "./lib/modules/$release/modules.*" \
      "./lib/modules/$release/kernel/net/*" "./lib/modules/$release/kernel/drivers/net/*" \
      "./lib/modules/$release/kernel/drivers/virtio/*" "./lib/modules/$release/kernel/lib/*"
  mv "$kernel.part" "$kernel"
  rm -rf "$download"
}

# A fresh initramfs tree at $stage with busybox, for RELEASE's modules.
stage_base() {  # RELEASE
  rm -rf "$stage"
  mkdir -p "$stage"/{bin,sbin,etc/modprobe.d,proc,sys,dev,tmp,run,scenarios,lib/modules/"$1"/extra}
  cp /bin/busybox "$stage/bin/busybox"
}

copy_with_libs() {  # PROGRAM DEST: the program and every library it loads
  cp -L "$1" "$stage$2"
  ldd "$1" | awk '/=>/ { print $3 } /^\t\/lib/ { print $1 }' | while read -r lib; do
    [ -f "$lib" ] || continue
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
  done
}

# kmod and its names, the kernel's MODULES with every module they depend on
# (packed with xz where the kernel packs them, as 6.12 does: DKMS reads from
# modules.dep how the kernel packs its modules; skipped where built in), the
# teaming module TRUNX_KO as extra/trunx.ko, depmod's tables, and bonding's
# option (it would make a bond0 of its own).
stage_modules() {  # RELEASE KERNEL_DIR TRUNX_KO MODULE...
  local release=$1 kernel=$2 trunx_ko=$3 m f rel deps
  shift 3
  local mods=$kernel/lib/modules/$release want=("$@") more
  local -A seen=()
  copy_with_libs /usr/bin/kmod /bin/kmod
  for tool in modprobe rmmod insmod lsmod depmod modinfo; do ln -s /bin/kmod "$stage/sbin/$tool"; done
  while [ ${#want[@]} -gt 0 ]; do
    m=${want[0]}; want=("${want[@]:1}")
    [ -z "${seen[$m]:-}" ] || continue
    seen[$m]=1
    if grep -qE "/(${m}|${m//_/-})\.ko$" "$mods/modules.builtin"; then continue; fi
    f=$(find "$mods/kernel" \( -name "$m.ko" -o -name "${m//_/-}.ko" -o -name "$m.ko.xz" -o -name "${m//_/-}.ko.xz" \) | head -n 1)
    [ -n "$f" ] || { say "FAIL no module $m in the kernel package"; return 1; }
    rel=${f#"$kernel"}
    mkdir -p "$stage$(dirname "$rel")"
    cp "$f" "$stage$rel"
    deps=$(modinfo -F depends "$f")
    IFS=, read -r -a more <<<"$deps"
    want+=("${more[@]}")
  done
  cp "$mods"/modules.order "$mods"/modules.builtin "$mods"/modules.builtin.modinfo "$stage/lib/modules/$release/"
  cp "$trunx_ko" "$stage/lib/modules/$release/extra/trunx.ko"
  depmod -b "$stage" "$release"
  echo "options bonding max_bonds=0" >"$stage/etc/modprobe.d/trunx.conf"
}

# A UDP port on 127.0.0.1 that no socket holds now (the fourth column of
# /proc/net/udp is the local address and port, in hexadecimal).
free_port() {
  local port hex
  while :; do
    port=$((20000 + RANDOM % 40000))
    printf -v hex '0100007F:%04X' "$port"
    grep -q " $hex " /proc/net/udp || { echo "$port"; return; }
  done
}

# QEMU's arguments for the guest's 4 NICs in the array nics: virtio at
# 100 Mb/s full duplex, eth0 wired to eth2 and eth1 to eth3 by UDP on the
# loopback, nothing else.
guest_nics() {
  local p=() port i peer=(2 3 0 1)
  while [ ${#p[@]} -lt 4 ]; do
    port=$(free_port)
    [[ " ${p[*]} " == *" $port "* ]] || p+=("$port")
  done
  nics=()
  for i in 0 1 2 3; do
    nics+=(-netdev "socket,id=n$i,udp=127.0.0.1:${p[${peer[$i]}]},localaddr=127.0.0.1:${p[$i]}"
           -device "virtio-net-pci,netdev=n$i,speed=100,duplex=full,mac=52:54:00:12:34:0$i")
  done
}
