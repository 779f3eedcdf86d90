#!/usr/bin/env bash
# The teaming module's benchmarks, in Debian's 6.1 kernel under QEMU, in the
# test rig's guest (tests/module/: its /init and lib.sh, the same kernel,
# modules and NICs), with a release build of the console:
#  - STATUS's list query against identify, the request the module answers
#    at once (target: the query at most 1.2x);
#  - a team of 2 ports and 2 VLANs made and removed by one console command
#    file, by iproute2 one command at a time and by one `ip -batch` file
#    (target: the console at most as slow as ip -batch);
#  - the console's start-up and peak memory with the module loaded;
#  - the console on a long command file (CONSOLE_SIZE bytes of the
#    generator's valid statements, 1 MiB by default, COMMIT left out and the
#    adapters named eth0 to eth3) against call_replay making exactly the
#    system calls its code made (recorded by bench/call_record.cc, as
#    bench/team.sh does on this machine's kernel), the module reloaded before
#    each run: CONSOLE_ROUNDS paired rounds (target: at most 1.10x);
#  - the same team's COMMIT (the I/O control alone) against the rtnetlink
#    requests it makes the kernel handle, sent from user space in one batch
#    (target: COMMIT at most 1.15x), with what COMMIT does beyond them; and
#    a COMMIT of the team unchanged against the list query.
# Only ratios within this one run mean anything; nothing here is a test.
#
#   bash bench/module.sh          ROUNDS=15 PAIRS=2001 BATCH=200 RUNS=200
#                                 COMMITS=21 COMMIT_PAIRS=401 CONSOLE_ROUNDS=5
#   QUICK=1 bash bench/module.sh  a few rounds of each: that it all runs
# A count of 0 leaves that benchmark out (BATCH is the size of the query's
# batches and of the unchanged COMMIT's).
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
top=$(cd "$(dirname "$0")/.." && pwd)
rig=$top/tests/module
work=$top/build/module-bench
if [ -n "${QUICK:-}" ]; then
  ROUNDS=${ROUNDS:-2} PAIRS=${PAIRS:-5} BATCH=${BATCH:-100} RUNS=${RUNS:-6}
  CONSOLE_ROUNDS=${CONSOLE_ROUNDS:-2} CONSOLE_SIZE=${CONSOLE_SIZE:-131072}
  COMMITS=${COMMITS:-3} COMMIT_PAIRS=${COMMIT_PAIRS:-5}
fi
rounds=${ROUNDS:-15} pairs=${PAIRS:-2001} batch=${BATCH:-200} runs=${RUNS:-200}
commits=${COMMITS:-21} commit_pairs=${COMMIT_PAIRS:-401}
console_rounds=${CONSOLE_ROUNDS:-5} console_size=${CONSOLE_SIZE:-1048576}
gen=${GEN:-$top/../shared/bench/gen_commands.py}
say() { echo "bench: $*"; }
source "$rig/host.sh"

cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release --target trunxctl module_bench commit_bench call_record call_replay cpu_run >/dev/null
console=$top/build/release/linux/console/trunxctl
bench=$top/build/release/bench/module_bench
commit_bench=$top/build/release/bench/commit_bench
mkdir -p "$work"

# The long command file: whole statements from the generator's valid file,
# without COMMIT (each would make and remove real devices, and the time would
# be theirs), with the adapters the guest has (no request then names a
# missing interface, which the kernel would answer by starting modprobe).
mkdir -p "$top/bench/data"
[ -f "$top/bench/data/valid-16.cmd" ] || python3 "$gen" --valid "$top/bench/data/valid-16.cmd" 16777216
head -c "$console_size" "$top/bench/data/valid-16.cmd" | sed '$d' | grep -viE '^[[:space:]]*commit' |
  sed -E 's/eth4/eth0/g; s/eth5/eth1/g; s/eth6/eth2/g; s/eth7/eth3/g' >"$work/long.cmd"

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
copy_with_libs "$commit_bench" /bin/commit_bench
copy_with_libs /usr/bin/true /bin/true-floor
copy_with_libs "$top/build/release/bench/call_replay" /bin/call_replay
copy_with_libs "$top/build/release/bench/cpu_run" /bin/cpu_run
copy_with_libs "$top/build/release/bench/libcall_record.so" /lib/libcall_record.so
mkdir -p "$stage/bench"
cp "$work/long.cmd" "$stage/bench/long.cmd"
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
say "booting $release (rounds $rounds, query pairs $pairs of $batch, start-up runs $runs," \
  "COMMIT rounds $commits, unchanged COMMIT pairs $commit_pairs," \
  "console rounds $console_rounds on $(wc -l <"$work/long.cmd") lines); log $log"
started=$(date +%s)
set +e
timeout 1500 qemu-system-x86_64 -nodefaults -machine pc -accel tcg -m 768 -smp 1 \
  -kernel "$kernel/boot/vmlinuz-$release" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic=-1 oops=panic quiet scenarios=bench bench_rounds=$rounds bench_pairs=$pairs bench_batch=$batch bench_runs=$runs bench_commits=$commits bench_commit_pairs=$commit_pairs bench_console=$console_rounds" \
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
