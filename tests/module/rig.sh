#!/usr/bin/env bash
# The teaming module in Debian's own 6.1 kernel, under QEMU (TCG: no KVM
# needed): builds trunx.ko against the installed headers (-Werror, sparse),
# runs checkpatch on its sources, fetches the kernel image of the headers'
# version (apt-get download, cached in the build tree), packs an initramfs
# with busybox, ip, ethtool, kmod, the modules and the console, and boots it
# once per group of scenarios (at most 5 minutes each). Each boot prints one
# result line a scenario on its serial console, and one for the kernel's log
# (no warning, oops or hung task); this script checks every one passed.
#
#   tests/module/rig.sh [-c trunxctl] [GROUP...]      (default: every group)
#
# Groups are lists of scenarios (tests/module/scenarios/NAME.sh) run in one
# boot. Exit status 0 when every scenario of every group passed.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"  # ip, ethtool, depmod for a user too
top=$(cd "$(dirname "$0")/../.." && pwd)
rig=$top/tests/module
work=$top/build/module-rig
console=$top/build/dev/linux/console/trunxctl
while getopts c: opt; do
  case $opt in
    c) console=$(realpath "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

declare -A groups=(
  [session]="session links unload"
  [service]="service user"
  [faults]="rollback behind concurrent"
  [lacp]="lacp"
)
order=(session service faults lacp)
[ $# -gt 0 ] && order=("$@")
for g in "${order[@]}"; do
  [ -n "${groups[$g]:-}" ] || { echo "rig.sh: no group $g" >&2; exit 2; }
done
[ -x "$console" ] || { echo "rig.sh: no console at $console (build it first)" >&2; exit 2; }

say() { echo "rig: $*"; }
mkdir -p "$work"

# ---- the module: -Werror and sparse (build.sh), then checkpatch ----
release=$(cd /usr/src && ls -d linux-headers-6.1.*-amd64 | sed 's/^linux-headers-//' | sort -V | tail -n 1)
module=$(bash "$top/linux/module/build.sh" "$work/module" "$release")
checkpatch=$work/checkpatch/scripts/checkpatch.pl
if [ ! -f "$checkpatch" ]; then
  mkdir -p "$work/checkpatch"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$work/checkpatch" --strip-components=1 \
    --wildcards '*/scripts/checkpatch.pl' '*/scripts/spelling.txt' '*/scripts/const_structs.checkpatch'
fi
if ! perl "$checkpatch" --no-tree --quiet -f "$top"/linux/module/*.[ch] >"$work/checkpatch.log" 2>&1; then
  cat "$work/checkpatch.log"
  say "FAIL checkpatch"
  exit 1
fi
say "module built (-Werror, sparse) and checkpatch clean: $release"

# ---- the kernel image of the headers' version, fetched once ----
kernel=$work/kernel-$release
if [ ! -f "$kernel/boot/vmlinuz-$release" ]; then
  rm -rf "$kernel" "$kernel.part" "$work/download"
  mkdir -p "$work/download"
  (cd "$work/download" && apt-get download "linux-image-$release" >/dev/null 2>&1) ||
    { apt-get update >/dev/null && (cd "$work/download" && apt-get download "linux-image-$release" >/dev/null 2>&1); }
  # The kernel and the parts of its modules the initramfs may take.
  rm -rf "$kernel.part"
  mkdir -p "$kernel.part"
  dpkg-deb --fsys-tarfile "$work/download"/linux-image-"$release"_*.deb |
    tar -x -C "$kernel.part" --wildcards "./boot/vmlinuz-$release" "./lib/modules/$release/modules.*" \
      "./lib/modules/$release/kernel/net/*" "./lib/modules/$release/kernel/drivers/net/*" \
      "./lib/modules/$release/kernel/drivers/virtio/*"
  mv "$kernel.part" "$kernel"
  rm -rf "$work/download"
fi

# ---- the initramfs ----
stage=$work/stage
rm -rf "$stage"
mkdir -p "$stage"/{bin,sbin,etc/modprobe.d,proc,sys,dev,tmp,run,scenarios,lib/modules/"$release"/extra}
cp /bin/busybox "$stage/bin/busybox"
copy_with_libs() {  # PROGRAM DEST: the program and every library it loads
  cp -L "$1" "$stage$2"
  ldd "$1" | awk '/=>/ { print $3 } /^\t\/lib/ { print $1 }' | while read -r lib; do
    [ -f "$lib" ] || continue
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
  done
}
copy_with_libs "$(command -v ip)" /sbin/ip
copy_with_libs "$(command -v ethtool)" /sbin/ethtool
copy_with_libs /usr/bin/kmod /bin/kmod
copy_with_libs /usr/bin/setpriv /sbin/setpriv
for tool in modprobe rmmod insmod lsmod depmod modinfo; do ln -s /bin/kmod "$stage/sbin/$tool"; done
copy_with_libs "$console" /bin/trunxctl
mods=$kernel/lib/modules/$release
want=(virtio_pci virtio_net bonding 8021q dummy)
declare -A seen=()
while [ ${#want[@]} -gt 0 ]; do
  m=${want[0]}; want=("${want[@]:1}")
  [ -z "${seen[$m]:-}" ] || continue
  seen[$m]=1
  f=$(find "$mods/kernel" -name "$m.ko" -o -name "${m//_/-}.ko" | head -n 1)
  [ -n "$f" ] || { say "FAIL no module $m in the kernel package"; exit 1; }
  rel=${f#"$kernel"}
  mkdir -p "$stage$(dirname "$rel")"
  cp "$f" "$stage$rel"
  deps=$(modinfo -F depends "$f")
  IFS=, read -r -a more <<<"$deps"
  want+=("${more[@]}")
done
cp "$mods"/modules.order "$mods"/modules.builtin "$mods"/modules.builtin.modinfo "$stage/lib/modules/$release/"
cp "$module" "$stage/lib/modules/$release/extra/trunx.ko"
depmod -b "$stage" "$release"
# bonding would make a bond0 of its own.
echo "options bonding max_bonds=0" >"$stage/etc/modprobe.d/trunx.conf"
printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/tmp:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\nuser:x:1000:\n' >"$stage/etc/group"
cp "$rig/init" "$stage/init"
cp "$rig/lib.sh" "$stage/lib.sh"
cp "$rig"/scenarios/*.sh "$stage/scenarios/"
chmod +x "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# ---- one boot a group ----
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
# A scenario asks for what only the host can do (a NIC's link, seen from its
# peer's side) with a line "RIG-HOST <monitor command>" on the serial console;
# it goes to QEMU's monitor, whose pipes are GROUP.monitor.in and .out.
relay() {  # LOG MONITOR QEMU-PID
  tail -n +1 -F --pid="$3" "$1" 2>/dev/null | grep -a --line-buffered '^RIG-HOST ' |
    while read -r _ command; do echo "${command%$'\r'}" >"$2.in"; done
}
failed=0
for g in "${order[@]}"; do
  scen=${groups[$g]}
  log=$work/$g.log
  monitor=$work/$g.monitor
  rm -f "$log" "$monitor.in" "$monitor.out"
  : >"$log"
  mkfifo "$monitor.in" "$monitor.out"
  # eth0 wired to eth2, eth1 to eth3: UDP on the loopback, nothing else.
  p=()
  while [ ${#p[@]} -lt 4 ]; do
    port=$(free_port)
    [[ " ${p[*]} " == *" $port "* ]] || p+=("$port")
  done
  nics=()
  peer=(2 3 0 1)
  for i in 0 1 2 3; do
    nics+=(-netdev "socket,id=n$i,udp=127.0.0.1:${p[${peer[$i]}]},localaddr=127.0.0.1:${p[$i]}"
           -device "virtio-net-pci,netdev=n$i,speed=100,duplex=full,mac=52:54:00:12:34:0$i")
  done
  started=$(date +%s)
  timeout 300 qemu-system-x86_64 -nodefaults -machine pc -accel tcg -m 768 -smp 1 \
    -kernel "$kernel/boot/vmlinuz-$release" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 panic=-1 oops=panic quiet scenarios=${scen// /,}" \
    -display none -serial "file:$log" -monitor "pipe:$monitor" -no-reboot "${nics[@]}" &
  qemu=$!
  cat "$monitor.out" >/dev/null &
  drain=$!
  relay "$log" "$monitor" "$qemu" &
  relayed=$!
  set +e
  wait "$qemu"
  rc=$?
  set -e
  kill "$drain" 2>/dev/null || true
  wait "$relayed" "$drain" 2>/dev/null || true
  rm -f "$monitor.in" "$monitor.out"
  say "group $g: boot ended after $(( $(date +%s) - started )) s (qemu status $rc)"
  for s in $scen kernel; do
    line=$(grep -a "^RIG-RESULT $s " "$log" | tr -d '\r' | tail -n 1 || true)
    if [[ $line == "RIG-RESULT $s PASS" ]]; then
      say "PASS $s"
    else
      say "FAIL $s: ${line:-no result (see $log)}"
      failed=1
    fi
  done
  if [ "$failed" = 1 ]; then
    grep -a -E "^(RIG|  )" "$log" | tail -n 60 | sed 's/^/  | /'
  fi
done
[ "$failed" = 0 ] && say "every scenario passed" || say "some scenarios failed (logs in $work)"
exit "$failed"
