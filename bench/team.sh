#!/usr/bin/env bash
# The console's teaming benchmark (release build).
# 1. A file of valid statements through trunxctl on the real kernel, without
#    the stand-in: every private I/O control fails in the kernel, as on a
#    machine without the module. Against it, the floor: a bare program making
#    the same I/O controls (replayed from a request log of the same run made
#    with the stand-in, module not loaded, so that the console takes the same
#    paths). The console should stay within 1.10x of the floor.
# 2. Statements per second with the stand-in preloaded (module loaded).
set -euo pipefail
cd "$(dirname "$0")/.."
gen=${GEN:-../shared/bench/gen_commands.py}
size=${SIZE:-16777216}
cmake --preset release >/dev/null
cmake --build --preset release --target trunxctl trunxsim trunxsim-state ioctl_replay check_e2e_test >/dev/null
rel=build/release
mkdir -p bench/data
file=bench/data/valid-$((size >> 20)).cmd
[ -f "$file" ] || python3 "$gen" --valid "$file" "$size"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'module unloaded\n' > "$work/state"
LD_PRELOAD=$PWD/$rel/sim/linux/libtrunxsim.so TRUNXSIM_STATE=$work/state TRUNXSIM_LOG=$work/log \
  $rel/linux/console/trunxctl "$file" >/dev/null 2>&1
statements=$(wc -l < "$file")

best() {  # best wall time in seconds of three runs of "$@"
  local best=999999 start end
  for _ in 1 2 3; do
    start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N)
    best=$(awk -v a="$end" -v b="$start" -v m="$best" 'BEGIN { t = a - b; print (t < m ? t : m) }')
  done
  echo "$best"
}
replay_best() {
  local best=999999 t
  for _ in 1 2 3; do
    t=$($rel/bench/ioctl_replay "$work/log" | cut -d' ' -f2)
    best=$(awk -v t="$t" -v m="$best" 'BEGIN { print (t < m ? t : m) }')
  done
  echo "$best"
}
requests=$($rel/bench/ioctl_replay "$work/log" | cut -d' ' -f1)
console=$(best $rel/linux/console/trunxctl "$file")
floor=$(replay_best)
printf 'without module: %d statements, %d I/O controls\n' "$statements" "$requests"
awk -v c="$console" -v f="$floor" -v n="$requests" 'BEGIN {
  printf "  trunxctl %.3f s, bare I/O controls %.3f s, ratio %.3fx (%.2f us per I/O control)\n", c, f, c / f, f * 1e6 / n }'

small=$work/small.cmd
head -c 1048576 "$file" | sed '$d' > "$small"
$rel/sim/linux/trunxsim-state default "$work/state"
with_sim() {
  LD_PRELOAD=$PWD/$rel/sim/linux/libtrunxsim.so TRUNXSIM_STATE=$work/state $rel/linux/console/trunxctl "$small"
}
t=$(best with_sim)
awk -v n="$(wc -l < "$small")" -v t="$t" 'BEGIN {
  printf "with the stand-in: %d statements in %.3f s, %.0f statements/s\n", n, t, n / t }'

# trunxcheck -r lists, request for request, what the console sent for the file.
if TRUNX_AGREE_FILE=$PWD/$file $rel/tests/linux/check/check_e2e_test \
     --gtest_filter='*RequestListingIsWhatTheConsoleSends' >"$work/agree" 2>&1; then
  echo "trunxcheck -r agrees with the console's requests on $file"
else
  echo "trunxcheck -r DISAGREES with the console on $file:"; grep -E 'Failure|lists|Which is' "$work/agree"
  exit 1
fi
