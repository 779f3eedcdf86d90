#!/usr/bin/env bash
# The console's teaming benchmark (release build), SIZE bytes of valid
# statements (default 16 MiB; SIZE=67108864 for 64 MiB), ROUNDS pairs (21: one round is
# easily a tenth off on a shared machine, so the median wants many).
# 1. trunxctl on the real kernel, without the stand-in: every private I/O
#    control fails in the kernel, as on a machine without the module. Its
#    floor: ioctl_replay making exactly the I/O controls that run made
#    (recorded by a preload, every interface name included; the two counts
#    must be equal). Console and replay alternate, round after round, and the
#    ratio of their CPU times (user + system) is taken per round: the median
#    and the spread are reported. The console should stay within 1.10x.
#    Beside it, in the same rounds, the console alone: its private I/O
#    controls failing in the process, the kernel never asked (the recorder's
#    IOCTL_FAIL), against the same replay. What the paired ratio adds to that
#    is what the system calls cost the console's own code (caches refilled).
# 2. The stand-in's cost per request against the kernel's, and statements per
#    second with the stand-in preloaded (module loaded).
# 3. trunxcheck -r lists, request for request, what the console sent.
set -euo pipefail
cd "$(dirname "$0")/.."
gen=${GEN:-../shared/bench/gen_commands.py}
size=${SIZE:-16777216}
rounds=${ROUNDS:-21}
cmake --preset release >/dev/null
cmake --build --preset release --target trunxctl trunxcheck trunxsim trunxsim-state ioctl_replay \
  ioctl_record cpu_run check_e2e_test >/dev/null
rel=build/release
mkdir -p bench/data
file=bench/data/valid-$((size >> 20)).cmd
[ -f "$file" ] || python3 "$gen" --valid "$file" "$size"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
console=$rel/linux/console/trunxctl

# Statements, not lines: the generator writes one statement a line, beside
# blank and comment lines.
statements=$(grep -cvE '^[[:space:]]*($|#|//)' "$file")

# The console's own I/O controls, recorded on the kernel they are timed on.
IOCTL_RECORD=$work/record LD_PRELOAD=$PWD/$rel/bench/libioctl_record.so "$console" "$file" >/dev/null 2>&1 || true
replayed=$($rel/bench/ioctl_replay "$work/record" | cut -d' ' -f1)
echo "without module: $statements statements, $replayed I/O controls replayed"
# Counted apart from the recorder, where strace is at hand.
if command -v strace >/dev/null; then
  strace -f -qq -e trace=ioctl -o "$work/trace" "$console" "$file" >/dev/null 2>&1 || true
  made=$(grep -cE 'SIOCDEVPRIVATE|0x89f8|0x89, 0xf8' "$work/trace" || true)
  if [ "$made" != "$replayed" ]; then
    echo "the console made $made private I/O controls, but $replayed were recorded" >&2
    exit 1
  fi
  echo "  the console made $made private I/O controls (strace): the same count"
fi

# The halves of a round run on one CPU, the rounds taking the CPUs in turn:
# the virtual CPUs of a shared machine can differ by a fifth in speed for
# seconds at a time, and a pair split across two of them measures that.
cpus=$(nproc)
on_cpu() {
  if command -v taskset >/dev/null; then taskset -c "$@"; else shift; "$@"; fi
}
ratios=()
alone=()
for round in $(seq "$rounds"); do
  cpu=$(((round - 1) % cpus))
  c=$(on_cpu "$cpu" $rel/bench/cpu_run "$file" "$console")
  f=$(on_cpu "$cpu" $rel/bench/ioctl_replay "$work/record" | cut -d' ' -f2)
  a=$(IOCTL_FAIL=1 LD_PRELOAD=$PWD/$rel/bench/libioctl_record.so on_cpu "$cpu" $rel/bench/cpu_run "$file" "$console")
  ratios+=("$(awk -v c="$c" -v f="$f" 'BEGIN { printf "%.4f", c / f }')")
  alone+=("$(awk -v a="$a" -v f="$f" 'BEGIN { printf "%.4f", a / f }')")
  printf '  round %d (CPU %d): trunxctl %.3f s CPU, replay %.3f s CPU, ratio %.3fx; alone %.3f s CPU\n' \
    "$round" "$cpu" "$c" "$f" "${ratios[-1]}" "$a"
done
median() {
  sort -n | awk -v what="$1" '{ r[NR] = $1 } END {
    m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "  %s: median %.3fx, spread %.3fx to %.3fx over %d rounds\n", what, m, r[1], r[NR], NR }'
}
printf '%s\n' "${ratios[@]}" | median "paired ratio"
printf '%s\n' "${alone[@]}" | median "the console alone, over the same replay"

# The stand-in against the kernel, per request: READ MCAM on an unchanged state.
reads=$work/reads.cmd
for _ in $(seq 20000); do echo "READ MCAM FROM ADAPTER eth0"; done > "$reads"
IOCTL_RECORD=$work/reads.record LD_PRELOAD=$PWD/$rel/bench/libioctl_record.so "$console" "$reads" >/dev/null 2>&1 || true
$rel/sim/linux/trunxsim-state default "$work/state"
# (On one CPU, as the rounds above.)
with_sim=$(LD_PRELOAD=$PWD/$rel/sim/linux/libtrunxsim.so TRUNXSIM_STATE=$work/state TRUNXSIM_LOG=$work/log \
  on_cpu 0 $rel/bench/cpu_run "$reads" "$console")
bare=$(on_cpu 0 $rel/bench/cpu_run "$reads" "$console")
kernel=$(on_cpu 0 $rel/bench/ioctl_replay "$work/reads.record" | cut -d' ' -f2)
# What the stand-in costs a request: the run with it, less the run on the
# kernel without the kernel's own part of it.
awk -v s="$with_sim" -v b="$bare" -v k="$kernel" -v n=20000 'BEGIN {
  sim = (s - b + k) / n; ker = k / n
  printf "stand-in: READ MCAM costs %.2f us a request in the stand-in, %.2f us in the kernel: %.2fx\n", sim * 1e6, ker * 1e6, sim / ker }'

small=$work/small.cmd
head -c 1048576 "$file" | sed '$d' > "$small"
$rel/sim/linux/trunxsim-state default "$work/state"
: > "$work/log"
t=$(LD_PRELOAD=$PWD/$rel/sim/linux/libtrunxsim.so TRUNXSIM_STATE=$work/state TRUNXSIM_LOG=$work/log \
  $rel/bench/cpu_run "$small" "$console")
awk -v n="$(grep -cvE '^[[:space:]]*($|#|//)' "$small")" -v t="$t" 'BEGIN {
  printf "with the stand-in: %d statements in %.3f s CPU, %.0f statements/s\n", n, t, n / t }'

# trunxcheck -r lists, request for request, what the console sent for the file.
if TRUNX_AGREE_FILE=$PWD/$file $rel/tests/linux/check/check_e2e_test \
     --gtest_filter='*RequestListingIsWhatTheConsoleSends' >"$work/agree" 2>&1; then
  echo "trunxcheck -r agrees with the console's requests on $file"
else
  echo "trunxcheck -r DISAGREES with the console on $file:"; grep -E 'Failure|lists|Which is' "$work/agree"
  exit 1
fi
