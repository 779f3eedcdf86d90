#!/usr/bin/env bash
# Every test, from a fresh machine: install what is needed, build the developer
# configuration (AddressSanitizer + UndefinedBehaviorSanitizer), run the tests.
# Then the teaming module in Debian's 6.1 and 6.12 kernels under QEMU, driven by that
# build's console (tests/module/rig.sh, one core), and the packages in a
# Debian system with systemd (tests/module/debian-guest.sh), side by side with
# the rest: the Windows side, the commands of docs/windows.md ("Running the
# tests") as a user types them, which build for x86-64 and run its tests
# under Wine in prefixes inside the build tree, then build for i686 and check
# its exports. The README's by-hand block must be the same commands.
# Arguments are passed to every ctest. Each part's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
began=$SECONDS
mkdir -p build
rm -f build/module-tests.status build/debian-guest.status
times=build/test-times.log
: >"$times"
# NAME SECONDS-FROM SECONDS-TO: one line of the report at the end.
took() { printf '  %-34s %4d s (from %4d s to %4d s)\n' "$1" $(($3 - $2)) $(($2 - began)) $(($3 - began)) >>"$times"; }

# Three lanes, each independent of the others' results. The Debian guest
# needs nothing of the developer build (it builds its packages in a release
# tree of its own): it starts at once. The rig needs the console and
# trunxapply of the developer build: it starts as soon as they are linked,
# while the rest of that build and its tests go on. Each is one QEMU on one
# core; the Wine tests mostly wait on each other's processes. Their output
# comes after the Windows side's.
lanes=()
end_lanes() { for lane in "${lanes[@]}"; do kill -- "-$lane" 2>/dev/null || true; done; }
trap end_lanes EXIT
# lane NAME STATUS-FILE LOG COMMAND...: the command in the background, its
# output to LOG, then its exit status to STATUS-FILE and its time to the
# report. Each lane is a process group of its own (job control), so that a
# failure of the foreground ends the lanes' QEMUs too.
lane() {
  local name=$1 status_file=$2 log=$3
  shift 3
  set -m
  {
    local start=$SECONDS status=0
    "$@" >"$log" 2>&1 || status=$?
    took "$name" "$start" "$SECONDS"
    echo "$status" >"$status_file"
  } &
  lanes+=("$!")
  set +m
}
guest_log=build/debian-guest.log
lane "the Debian guest (3 boots)" build/debian-guest.status "$guest_log" bash tests/module/debian-guest.sh

start=$SECONDS
cmake --preset dev
cmake --build --preset dev --target trunxctl trunxapply
took "the developer build's console" "$start" "$SECONDS"
rig_log=build/module-rig.log
lane "the module rig (6.1, 6.12)" build/module-tests.status "$rig_log" \
  bash tests/module/rig.sh -c build/dev/linux/console/trunxctl

start=$SECONDS
cmake --build --preset dev
ctest --preset dev -j2 "$@"
took "the developer build and its tests" "$start" "$SECONDS"

# The fenced sh block that follows the marker line $2 in the file $1.
block() {
  awk -v marker="$2" '$0 == marker { found = 1; next }
                      found && /^```sh$/ { inside = 1; next }
                      inside && /^```$/ { exit }
                      inside' "$1"
}
commands=$(block docs/windows.md '<!-- scripts/test.sh runs this block -->')
readme=$(block README.md '<!-- the commands of docs/windows.md, "Running the tests" -->')
strip() { sed -e 's/ *#.*$//' -e 's/"//g'; }
if [ -z "$commands" ] || [ "$(strip <<<"$commands")" != "$(strip <<<"$readme")" ]; then
  echo "test.sh: the by-hand Windows commands of README.md and docs/windows.md differ (or are not found):" >&2
  diff <(strip <<<"$commands") <(strip <<<"$readme") >&2 || true
  exit 1
fi
# Should a command fail, the prefixes it started are ended here.
trap 'for p in wineprefix wineprefix-zarnu wineprefix-nai wineprefix-naisvc; do
        if [ -d "build/win64/$p" ]; then bash scripts/wine-prefix.sh stop "$PWD/build/win64/$p"; fi
      done; end_lanes' EXIT
echo "test.sh: the Windows side, as docs/windows.md gives it:"
start=$SECONDS
printf '%s\n' "$commands"
extra=("$@")
windows_status=0
bash -c "set -euo pipefail
$(declare -p extra)
ctest() { command ctest \"\$@\" \"\${extra[@]}\"; }
$commands" || windows_status=$?

took "the Windows side" "$start" "$SECONDS"

wait "${lanes[@]}" || true
rig_status=lost guest_status=lost
read -r rig_status <build/module-tests.status || true
read -r guest_status <build/debian-guest.status || true
cat "$rig_log" "$guest_log" || true
took "the test command, whole" "$began" "$SECONDS"
echo "test.sh: the times of its parts:"
cat "$times"
if [ "$windows_status" -ne 0 ] || [ "$rig_status" != 0 ] || [ "$guest_status" != 0 ]; then
  echo "test.sh: failed: the Windows side (status $windows_status), the module rig (status $rig_status)," \
    "the Debian guest (status $guest_status)" >&2
  exit 1
fi
