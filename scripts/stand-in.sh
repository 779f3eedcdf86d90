#!/usr/bin/env bash
# Runs trunxctl, trunxapply or nicprobe (release build) against the stand-in teaming
# module and adapters' driver, on a fresh default state: module loaded,
# adapters eth0..eth3; or trunxcheck, which needs no stand-in. Set TRUNXSIM_KEEP=1 to go on with the state a previous
# run left. State and request log live in build/release/stand-in/.
# TRUNX_PRESET=dev runs the developer build (sanitizers) instead.
# Arguments are passed on as given, relative to where the caller stands.
#   bash scripts/stand-in.sh trunxctl [args...]
#   bash scripts/stand-in.sh trunxapply [--plan] FILE | --status [--json]
#   bash scripts/stand-in.sh nicprobe
#   bash scripts/stand-in.sh trunxcheck [-q] [-r] FILE...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${TRUNX_PRESET:-release}
case "$preset" in
  release|dev) ;;
  *) echo "stand-in.sh: TRUNX_PRESET must be release or dev" >&2; exit 2 ;;
esac
out=$top/build/$preset
program=${1:?usage: stand-in.sh trunxctl|trunxapply|nicprobe|trunxcheck [args...]}
shift
case "$program" in
  trunxctl) binary=$out/linux/console/trunxctl ;;
  trunxapply) binary=$out/linux/apply/trunxapply ;;
  nicprobe) binary=$out/linux/probe/nicprobe ;;
  trunxcheck) binary=$out/linux/check/trunxcheck ;;
  *) echo "stand-in.sh: no such program: $program" >&2; exit 2 ;;
esac
# What building and running the Linux programs needs, nothing of the Windows
# side's.
bash "$top/scripts/setup.sh" linux

# Only what is started is built: the program and the stand-in (its preload
# library and the tool that writes its default state). The build speaks only
# when it has something to say: a one-line note while it works, the compiler's
# own errors when it fails.
targets=("$program")
[ "$program" = trunxcheck ] || targets+=(trunxsim trunxsim-state)
build_log=$top/build/$preset-build.log
build() {
  cd "$top"
  mkdir -p build
  if [ ! -f "$out/build.ninja" ]; then
    echo "Configuring the $preset build..." >&2
    cmake --preset "$preset" >"$build_log" 2>&1 || return 1
  fi
  local plan
  plan=$(ninja -C "$out" -n "${targets[@]}" 2>/dev/null || true)
  if [[ $plan == *"["* ]]; then
    if [ "$program" = trunxcheck ]; then
      echo "Building trunxcheck ($preset)..." >&2
    else
      echo "Building $program and the stand-in ($preset)..." >&2
    fi
  fi
  cmake --build --preset "$preset" --target "${targets[@]}" >"$build_log" 2>&1
}
if ! (build); then
  echo "stand-in.sh: the build failed:" >&2
  cat "$build_log" >&2
  exit 1
fi

[ "$program" != trunxcheck ] || exec "$binary" "$@"

dir=$out/stand-in
mkdir -p "$dir"
if [ "${TRUNXSIM_KEEP:-0}" != 1 ] || [ ! -f "$dir/state" ]; then
  "$out/sim/linux/trunxsim-state" default "$dir/state"
  : > "$dir/log"
fi
export LD_PRELOAD="$out/sim/linux/libtrunxsim.so"
# A sanitizer build must accept the stand-in ahead of its runtime.
[ "$preset" = release ] || export ASAN_OPTIONS=verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export TRUNXSIM_STATE="$dir/state" TRUNXSIM_LOG="$dir/log"
exec "$binary" "$@"
