#!/usr/bin/env bash
# Console benchmarks on a release build. Command files come from the
# generator beside the work tree (GEN to use another); they are made once
# under bench/data (ignored by git).
#   bash bench/run.sh            # 16 MiB and 64 MiB files
set -euo pipefail
cd "$(dirname "$0")/.."
gen=${GEN:-../shared/bench/gen_commands.py}
cmake --preset release >/dev/null
cmake --build --preset release --target console_bench trunxctl trunxcheck >/dev/null
bench=build/release/bench/console_bench
mkdir -p bench/data
for size in 16777216 67108864; do
  mib=$((size >> 20))
  [ -f bench/data/scan-$mib.cmd ] || python3 "$gen" bench/data/scan-$mib.cmd $size
  [ -f bench/data/valid-$mib.cmd ] || python3 "$gen" --valid bench/data/valid-$mib.cmd $size
  # The same commands as one line with no line end: every '#' in it is a
  # stray character, and the scan must still be linear.
  [ -f bench/data/oneline-$mib.cmd ] || tr '\n' ' ' < bench/data/scan-$mib.cmd > bench/data/oneline-$mib.cmd
done
for mib in 16 64; do
  $bench scan bench/data/scan-$mib.cmd
  $bench scan bench/data/valid-$mib.cmd
  $bench scan bench/data/oneline-$mib.cmd
  $bench parse bench/data/valid-$mib.cmd
done
$bench startup build/release/linux/console/trunxctl 2000
$bench startup build/release/linux/check/trunxcheck 2000
