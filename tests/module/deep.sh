#!/usr/bin/env bash
# The module checked the way kernel code is checked, in the rig's debug
# kernel (tests/module/debug-kernel.sh: KASAN, lockdep, kmemleak, the
# reference trackers, fault injection; built once a machine, then cached):
#   1. every group of the rig (tests/module/rig.sh -k debug), any report of
#      the kernel's checkers or leak kmemleak finds failing its group;
#   2. inject: every fault point of USE, COMMIT, DELETE and unload failed in
#      turn, each followed by the checks that nothing was left half-made;
#   3. fuzz: trunxfuzz drives the I/O control for FUZZ_SECONDS (120 by
#      default) with hostile requests, from several processes, with changes
#      behind the module's back and reloads; then the module must unload
#      and leave every port as it was.
# Prints the time each part took. Exit status 0 when every part passed.
#
#   tests/module/deep.sh [-c trunxctl] [-s SEED] [-t FUZZ_SECONDS] [PART...]
#
# PART is kernel, rig, inject or fuzz (default: all, in that order). A fuzz
# run prints its seed; -s SEED replays it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
console=()
seed=
seconds=120
while getopts c:s:t: opt; do
  case $opt in
    c) console=(-c "$(realpath "$OPTARG")") ;;
    s) seed=$OPTARG ;;
    t) seconds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(kernel rig inject fuzz)

times=()
failed=0
run() {  # PART COMMAND...
  local part=$1 started rc=0
  shift
  started=$(date +%s)
  "$@" || rc=$?
  times+=("$part: $(( $(date +%s) - started )) s$([ $rc = 0 ] || echo ", FAILED")")
  [ $rc = 0 ] || failed=1
}

for part in "${parts[@]}"; do
  case $part in
    kernel) run kernel bash "$top/tests/module/debug-kernel.sh" ;;
    rig) run rig bash "$top/tests/module/rig.sh" "${console[@]}" -k debug ;;
    inject) run inject bash "$top/tests/module/rig.sh" "${console[@]}" -k debug inject ;;
    fuzz) run fuzz env TRUNX_FUZZ="$seed:$seconds" bash "$top/tests/module/rig.sh" "${console[@]}" -k debug fuzz ;;
    *) echo "deep.sh: no part $part (kernel, rig, inject or fuzz)" >&2; exit 2 ;;
  esac
done
echo "deep: times"
printf '  %s\n' "${times[@]}"
[ "$failed" = 0 ] && echo "deep: every part passed" || echo "deep: some parts failed"
exit "$failed"
