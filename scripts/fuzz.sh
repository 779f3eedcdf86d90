#!/usr/bin/env bash
# Fuzzes the console: each libFuzzer target (fuzz/) for SECONDS (default 60),
# from the seed corpus in fuzz/corpus, with the reserved words as dictionary;
# then replays every input found against the whole console (scripts/fuzz-replay.sh).
# The corpora grow in build/fuzz/corpus/; a crash or hang is saved in
# build/fuzz/artifacts/ and ends this script with status 1.
#   bash scripts/fuzz.sh [seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in ''|*[!0-9]*) echo "usage: fuzz.sh [seconds]" >&2; exit 2 ;; esac
cd "$top"
bash scripts/setup.sh
echo "Building the fuzz targets..." >&2
log=build/fuzz-build.log
mkdir -p build
if ! { cmake --preset fuzz >"$log" 2>&1 && cmake --build --preset fuzz >>"$log" 2>&1; }; then
  echo "fuzz.sh: the build failed:" >&2
  cat "$log" >&2
  exit 1
fi

status=0
for target in console execute; do
  corpus=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts
  mkdir -p "$corpus" "$artifacts"
  echo "Fuzzing $target for $seconds s..." >&2
  if ! build/fuzz/fuzz/fuzz_$target "$corpus" "fuzz/corpus/$target" \
      -dict=fuzz/console.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
      > "build/fuzz/$target.log" 2>&1; then
    status=1
    echo "fuzz.sh: $target found a fault; the input is in $artifacts:" >&2
    grep -E "ERROR|changes the result|Test unit written" -A3 "build/fuzz/$target.log" >&2 || tail -n 30 "build/fuzz/$target.log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$target.log")
  cov=$(grep -E '^#[0-9]+.*(DONE|INITED)' "build/fuzz/$target.log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "$target: ${runs:-?} executions, ${cov:-no coverage figure}, corpus $(ls "$corpus" | wc -l) inputs" >&2
done

bash scripts/fuzz-replay.sh console fuzz/corpus/console build/fuzz/corpus/console || status=1
bash scripts/fuzz-replay.sh execute fuzz/corpus/execute build/fuzz/corpus/execute || status=1
exit $status
