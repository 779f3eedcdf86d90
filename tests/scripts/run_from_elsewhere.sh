#!/usr/bin/env bash
# The README's run commands used from another directory: arguments are taken
# relative to where the user stands, and a build with nothing to do is silent.
#   run_from_elsewhere.sh SOURCE_DIR PRESET
set -euo pipefail
src=$1
export TRUNX_PRESET=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub
printf 'CREATE AGGREGATOR team1\nSTATUS AGGREGATOR\n' > sub/commands.txt

fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$src/scripts/run.sh" sub/commands.txt >out 2>err || fail "run.sh exited $?: $(cat err)"
grep -q team1 out || fail "run.sh: no team1 in the status: $(cat out)"
[ ! -s err ] || fail "run.sh wrote to standard error: $(cat err)"

rel=$(realpath --relative-to="$work/sub" "$src")
(cd sub && bash "$rel/scripts/run.sh" commands.txt) >out 2>err || fail "relative run.sh: $(cat err)"
grep -q team1 out || fail "relative run.sh: no team1 in the status: $(cat out)"

bash "$src/scripts/stand-in.sh" nicprobe >out 2>err || fail "nicprobe: $(cat err)"
[ "$(cat out)" = "$(printf 'eth0 144\neth2 150')" ] || fail "nicprobe printed: $(cat out)"
[ ! -s err ] || fail "nicprobe: standard error: $(cat err)"
bash "$src/scripts/stand-in.sh" trunxcheck -r sub/commands.txt >out 2>err || fail "trunxcheck: $(cat err)"
grep -qx 'sub/commands.txt:1: CREATE_AGGREGATOR name=team1' out || fail "trunxcheck printed: $(cat out)"
echo ok
