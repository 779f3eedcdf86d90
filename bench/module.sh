#!/usr/bin/env bash
# The teaming module's benchmarks, in Debian's 6.1 kernel under QEMU, in the
# test rig's guest (tests/module/: its /init and lib.sh, the same kernel,
# modules and NICs), with a release build of the console:
#  - STATUS's list query against identify, the request the module answers
#    at once (target: the query at most 1.2x);
#  - a team of 2 ports and 2 VLANs made and removed by one console command
#    file, by iproute2 one command at a time and by one `ip -batch` file
#    (target: the console at most as slow as ip -batch);
#  - the console's start-up and peak memory with the module loaded.
# Only ratios within this one run mean anything; nothing here is a test.
#
#   bash bench/module.sh          ROUNDS=15 PAIRS=2001 BATCH=200 RUNS=200
#   QUICK=1 bash bench/module.sh  a few rounds of each: that it all runs
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
top=$(cd "$(dirname "$0")/.." && pwd)
rig=$top/tests/module
work=$top/build/module-bench
if [ -n "${QUICK:-}" ]; then
  ROUNDS=${ROUNDS:-2} PAIRS=${PAIRS:-5} BATCH=${BATCH:-100} RUNS=${RUNS:-6}
fi
rounds=${ROUNDS:-15} pairs=${PAIRS:-2001} batch=${BATCH:-200} runs=${RUNS:-200}
say() { echo "bench: $*"; }

cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release --target trunxctl module_bench >/dev/null
console=$top/build/release/linux/console/trunxctl
bench=$top/build/release/bench/module_bench
mkdir -p "$work"

release=$(cd /usr/src && ls -d linux-headers-6.1.*-amd64 | sed 's/^linux-headers-//' | sort -V | tail -n 1)
module=$(bash "$top/linux/module/build.sh" "$work/module" "$release")

# The kernel image the rig fetched, or fetched here the same way (and kept
# where the rig looks for it).
kernel=$top/build/module-rig/kernel-$release
if [ ! -f "$kernel/boot/vmlinuz-$release" ]; then
  rm -rf "$kernel.part" "$work/download"
  mkdir -p "$work/download" "$kernel.part"
  (cd "$work/download" && apt-get download "linux-image-$release" >/dev/null 2>&1) ||
    { apt-get update >/dev/null && (cd "$work/download" && apt-get download "linux-image-$release" >/dev/null 2>&1); }
  dpkg-deb --fsys-tarfile "$work/download"/linux-image-"$release"_*.deb |
    tar -x -C "$kernel.part" --wildcards "./boot/vmlinuz-$release" "./lib/modules/$release/modules.*" \
      "./lib/modules/$release/kernel/net/*" "./lib/modules/$release/kernel/drivers/net/*" \
      "./lib/modules/$release/kernel/drivers/virtio/*"
  mv "$kernel.part" "$kernel"
  rm -rf "$work/download"
fi

# ---- the initramfs: the rig's, with the benchmark as its one scenario ----
stage=$work/stage
rm -rf "$stage"
mkdir -p "$stage"/{bin,sbin,etc/modprobe.d,proc,sys,dev,tmp,run,scenarios,lib/modules/"$release"/extra}
cp /bin/busybox "$stage/bin/busybox"
copy_with_libs() {  # PROGRAM DEST
  cp -L "$1" "$stage$2"
  ldd "$1" | awk '/=>/ { print $3 } /^\t\/lib/ { print $1 }' | while read -r lib; do
    [ -f "$lib" ] || continue
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
  done
}
copy_with_libs "$(command -v ip)" /sbin/ip
copy_with_libs /usr/bin/kmod /bin/kmod
for tool in modprobe rmmod insmod lsmod depmod modinfo; do ln -s /bin/kmod "$stage/sbin/$tool"; done
copy_with_libs "$console" /bin/trunxctl
copy_with_libs "$bench" /bin/module_bench
copy_with_libs /usr/bin/true /bin/true-floor
mods=$kernel/lib/modules/$release
want=(virtio_pci virtio_net bonding 8021q)
declare -A seen=()
while [ ${#want[@]} -gt 0 ]; do
  m=${want[0]}; want=("${want[@]:1}")
  [ -z "${seen[$m]:-}" ] || continue
  seen[$m]=1
  f=$(find "$mods/kernel" -name "$m.ko" -o -name "${m//_/-}.ko" | head -n 1)
  [ -n "$f" ] || { say "no module $m in the kernel package"; exit 1; }
  rel=${f#"$kernel"}
  mkdir -p "$stage$(dirname "$rel")"
  cp "$f" "$stage$rel"
  IFS=, read -r -a more <<<"$(modinfo -F depends "$f")"
  want+=("${more[@]}")
done
cp "$mods"/modules.order "$mods"/modules.builtin "$mods"/modules.builtin.modinfo "$stage/lib/modules/$release/"
cp "$module" "$stage/lib/modules/$release/extra/trunx.ko"
depmod -b "$stage" "$release"
echo "options bonding max_bonds=0" >"$stage/etc/modprobe.d/trunx.conf"
printf 'root:x:0:0::/:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\n' >"$stage/etc/group"
cp "$rig/init" "$stage/init"
cp "$rig/lib.sh" "$stage/lib.sh"
cp "$top/bench/module-guest.sh" "$stage/scenarios/bench.sh"
chmod +x "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# ---- one boot; the NICs are the rig's (eth0 to eth2, eth1 to eth3) ----
free_port() {
  local port hex
  while :; do
    port=$((20000 + RANDOM % 40000))
    printf -v hex '0100007F:%04X' "$port"
    grep -q " $hex " /proc/net/udp || { echo "$port"; return; }
  done
}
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
log=$work/bench.log
say "booting $release (rounds $rounds, query pairs $pairs of $batch, start-up runs $runs); log $log"
started=$(date +%s)
set +e
timeout 1500 qemu-system-x86_64 -nodefaults -machine pc -accel tcg -m 768 -smp 1 \
  -kernel "$kernel/boot/vmlinuz-$release" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic=-1 oops=panic quiet scenarios=bench bench_rounds=$rounds bench_pairs=$pairs bench_batch=$batch bench_runs=$runs" \
  -display none -serial "file:$log" -monitor none -no-reboot "${nics[@]}"
rc=$?
set -e
say "boot ended after $(( $(date +%s) - started )) s (qemu status $rc)"
tr -d '\r' <"$log" | sed -n '/^BENCH-BEGIN/,/^BENCH-END/p' | grep -E '^BENCH ' | sed 's/^BENCH //'
failed=0
for s in bench kernel; do
  line=$(tr -d '\r' <"$log" | grep -a "^RIG-RESULT $s " | tail -n 1 || true)
  [[ $line == "RIG-RESULT $s PASS" ]] || { say "FAIL $s: ${line:-no result}"; failed=1; }
done
if [ "$failed" = 1 ]; then
  tr -d '\r' <"$log" | grep -a -E '^(RIG|BENCH-FAIL|  )' | tail -n 40 | sed 's/^/  | /'
  exit 1
fi
say "every step ran and was checked (the results above are times, not tests)"
