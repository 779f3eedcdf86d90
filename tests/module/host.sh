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
# take, unpacked into KERNEL_DIR once (apt-get download, then dpkg-deb); each
# PATTERN more (tar's wildcards, e.g. "./lib/modules/*/kernel/fs/ext4/*") is
# unpacked too.
fetch_kernel() {  # RELEASE KERNEL_DIR SCRATCH_DIR [PATTERN...]
  local release=$1 kernel=$2 download=$3/download
  shift 3
  [ ! -f "$kernel/boot/vmlinuz-$release" ] || return 0
  rm -rf "$kernel" "$kernel.part" "$download"
  mkdir -p "$download" "$kernel.part"
  (cd "$download" && apt-get download "linux-image-$release" >/dev/null 2>&1) ||
    { apt-get update >/dev/null && (cd "$download" && apt-get download "linux-image-$release" >/dev/null 2>&1); }
  dpkg-deb --fsys-tarfile "$download"/linux-image-"$release"_*.deb |
    tar -x -C "$kernel.part" --wildcards "./boot/vmlinuz-$release" "./lib/modules/$release/modules.*" \
      "./lib/modules/$release/kernel/net/*" "./lib/modules/$release/kernel/drivers/net/*" \
      "./lib/modules/$release/kernel/drivers/virtio/*" "./lib/modules/$release/kernel/lib/*" "$@"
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

# The kernel's MODULES with every module they depend on, from KERNEL_DIR into
# the tree ROOT, as the kernel packs them (xz in 6.12: DKMS reads from
# modules.dep how the kernel packs its modules); skipped where built in.
copy_modules() {  # ROOT RELEASE KERNEL_DIR MODULE...
  local root=$1 release=$2 kernel=$3 m f rel deps
  shift 3
  local mods=$kernel/lib/modules/$release want=("$@") more
  local -A seen=()
  while [ ${#want[@]} -gt 0 ]; do
    m=${want[0]}; want=("${want[@]:1}")
    [ -z "${seen[$m]:-}" ] || continue
    seen[$m]=1
    if grep -qE "/(${m}|${m//_/-})\.ko$" "$mods/modules.builtin"; then continue; fi
    f=$(find "$mods/kernel" \( -name "$m.ko" -o -name "${m//_/-}.ko" -o -name "$m.ko.xz" -o -name "${m//_/-}.ko.xz" \) | head -n 1)
    [ -n "$f" ] || { say "FAIL no module $m in the kernel package"; return 1; }
    rel=${f#"$kernel"}
    mkdir -p "$root$(dirname "$rel")"
    cp "$f" "$root$rel"
    deps=$(modinfo -F depends "$f")
    IFS=, read -r -a more <<<"$deps"
    want+=("${more[@]}")
  done
  cp "$mods"/modules.order "$mods"/modules.builtin "$mods"/modules.builtin.modinfo "$root/lib/modules/$release/"
}

# kmod and its names, the kernel's MODULES with every module they depend on
# (copy_modules), the teaming module TRUNX_KO as extra/trunx.ko, depmod's
# tables, and bonding's option (it would make a bond0 of its own).
stage_modules() {  # RELEASE KERNEL_DIR TRUNX_KO MODULE...
  local release=$1 kernel=$2 trunx_ko=$3
  shift 3
  copy_with_libs /usr/bin/kmod /bin/kmod
  for tool in modprobe rmmod insmod lsmod depmod modinfo; do ln -s /bin/kmod "$stage/sbin/$tool"; done
  copy_modules "$stage" "$release" "$kernel" "$@"
  cp "$trunx_ko" "$stage/lib/modules/$release/extra/trunx.ko"
  depmod -b "$stage" "$release"
  echo "options bonding max_bonds=0" >"$stage/etc/modprobe.d/trunx.conf"
}

# The two packages: trunx-tools as CPack makes it, from a release build of
# its own in TOOLS_DIR (every program, so that whatever the package installs
# is built), and trunx-dkms through its CMake target there (the same version
# and maintainer). Sets tools_deb and dkms_deb.
build_packages() {  # TOOLS_DIR
  local tools=$1 generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  mkdir -p "$tools"
  rm -f "$tools"/trunx-tools_*.deb "$tools"/trunx-dkms_*.deb
  if ! { cmake -S "$top" -B "$tools" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTRUNX_TESTS=OFF \
           -DTRUNX_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
           -DTRUNX_PACKAGE_MAINTAINER="Trunx Rig <rig@trunx.test>" &&
         cmake --build "$tools" -j2 --target all trunx-dkms-deb &&
         (cd "$tools" && cpack -G DEB); } >"$tools/packages.log" 2>&1; then
    tail -n 40 "$tools/packages.log"
    say "FAIL building the packages (log: $tools/packages.log)"
    return 1
  fi
  tools_deb=$(ls "$tools"/trunx-tools_*.deb)
  dkms_deb=$(ls "$tools"/trunx-dkms_*_all.deb)
}

# A guest without compiler or headers gets the module as DKMS builds it
# here: from trunx-dkms's own /usr/src/trunx-<version> and dkms.conf
# (unpacked from DKMS_DEB), against the headers in KERNEL_SOURCE, in a DKMS
# tree of its own in WORK (and its own signing key), packed as a
# binaries-only DKMS tarball, WORK/trunx-binaries.dkms.tar.gz, that the
# guest's DKMS loads. DKMS's output goes to WORK/build.log.
dkms_binaries() {  # DKMS_DEB RELEASE KERNEL_SOURCE WORK
  local deb=$1 release=$2 dkms_work opts
  rm -rf "$4"
  mkdir -p "$4/tree"
  dkms_work=$(cd "$4" && pwd)  # DKMS's links need a path from /
  dpkg-deb -x "$deb" "$dkms_work/root"
  opts=(-m trunx -v "$(dpkg-deb -f "$deb" Version)" -k "$release" --dkmstree "$dkms_work/tree"
        --sourcetree "$dkms_work/root/usr/src" --kernelsourcedir "$3")
  mok_signing_key=$dkms_work/mok.key mok_certificate=$dkms_work/mok.pub \
    dkms build "${opts[@]}" >"$dkms_work/build.log" 2>&1 &&
    dkms mktarball "${opts[@]}" --binaries-only --archive "$dkms_work/trunx-binaries.dkms.tar.gz" \
      >>"$dkms_work/build.log" 2>&1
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
