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
source "$rig/host.sh"

cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release --target trunxctl module_bench >/dev/null
console=$top/build/release/linux/console/trunxctl
bench=$top/build/release/bench/module_bench
mkdir -p "$work"

release=$(headers_release)
module=$(bash "$top/linux/module/build.sh" "$work/module" "$release")

# The kernel image the rig fetched, or fetched here the same way (and kept
# where the rig looks for it).
kernel=$top/build/module-rig/kernel-$release
fetch_kernel "$release" "$kernel" "$work"

# ---- the initramfs: the rig's, with the benchmark as its one scenario ----
stage=$work/stage
stage_base "$release"
copy_with_libs "$(command -v ip)" /sbin/ip
copy_with_libs "$console" /bin/trunxctl
copy_with_libs "$bench" /bin/module_bench
copy_with_libs /usr/bin/true /bin/true-floor
stage_modules "$release" "$kernel" "$module" virtio_pci virtio_net bonding 8021q
printf 'root:x:0:0::/:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\n' >"$stage/etc/group"
cp "$rig/init" "$stage/init"
cp "$rig/lib.sh" "$stage/lib.sh"
cp "$top/bench/module-guest.sh" "$stage/scenarios/bench.sh"
chmod +x "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# ---- one boot; the NICs are the rig's (eth0 to eth2, eth1 to eth3) ----
guest_nics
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
