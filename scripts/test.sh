#!/usr/bin/env bash
# Every test, from a fresh machine: install what is needed, build the developer
# configuration (AddressSanitizer + UndefinedBehaviorSanitizer), run the tests.
# Then the teaming module in Debian's 6.1 and 6.12 kernels under QEMU, driven by that
# build's console (tests/module/rig.sh, a few minutes, one core), then the
# packages in a Debian system with systemd (tests/module/debian-guest.sh), side by
# side with the Windows side: the commands of docs/windows.md ("Running the
# tests") as a user types them, which build for x86-64 and run its tests
# under Wine in prefixes inside the build tree, then build for i686 and check
# its exports. The README's by-hand block must be the same commands.
# Arguments are passed to every ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j2 "$@"

# The rig's QEMU runs on one core and the Wine tests mostly wait on each
# other's processes; its output comes after the Windows side's. After the
# rig, on the same core, the packages and their boot service in a Debian
# system with systemd (tests/module/debian-guest.sh, three boots).
rig_log=build/module-rig.log
guest_log=build/debian-guest.log
mkdir -p build
rm -f build/module-tests.status
{
  rig_status=0 guest_status=0
  bash tests/module/rig.sh -c build/dev/linux/console/trunxctl >"$rig_log" 2>&1 || rig_status=$?
  bash tests/module/debian-guest.sh >"$guest_log" 2>&1 || guest_status=$?
  echo "$rig_status $guest_status" >build/module-tests.status
} &
rig=$!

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
      done' EXIT
echo "test.sh: the Windows side, as docs/windows.md gives it:"
printf '%s\n' "$commands"
extra=("$@")
windows_status=0
bash -c "set -euo pipefail
$(declare -p extra)
ctest() { command ctest \"\$@\" \"\${extra[@]}\"; }
$commands" || windows_status=$?

wait "$rig" || true
rig_status=lost guest_status=lost
read -r rig_status guest_status <build/module-tests.status || true
cat "$rig_log" "$guest_log" || true
if [ "$windows_status" -ne 0 ] || [ "$rig_status" != 0 ] || [ "$guest_status" != 0 ]; then
  echo "test.sh: failed: the Windows side (status $windows_status), the module rig (status $rig_status)," \
    "the Debian guest (status $guest_status)" >&2
  exit 1
fi
