#!/usr/bin/env bash
# Runs trunxctl or nicprobe (release build) against the stand-in teaming
# module and adapters' driver, on a fresh default state: module loaded,
# adapters eth0..eth3. Set TRUNXSIM_KEEP=1 to go on with the state a previous
# run left. State and request log live in build/release/stand-in/.
#   bash scripts/stand-in.sh trunxctl [args...]
#   bash scripts/stand-in.sh nicprobe
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:?usage: stand-in.sh trunxctl|nicprobe [args...]}
shift
case "$program" in
  trunxctl) binary=build/release/linux/console/trunxctl ;;
  nicprobe) binary=build/release/linux/probe/nicprobe ;;
  *) echo "stand-in.sh: no such program: $program" >&2; exit 2 ;;
esac
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target trunxctl nicprobe trunxsim trunxsim-state >/dev/null
dir=build/release/stand-in
mkdir -p "$dir"
if [ "${TRUNXSIM_KEEP:-0}" != 1 ] || [ ! -f "$dir/state" ]; then
  build/release/sim/linux/trunxsim-state default "$dir/state"
  : > "$dir/log"
fi
export LD_PRELOAD="$PWD/build/release/sim/linux/libtrunxsim.so"
export TRUNXSIM_STATE="$PWD/$dir/state" TRUNXSIM_LOG="$PWD/$dir/log"
exec "$binary" "$@"
