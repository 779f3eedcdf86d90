#!/usr/bin/env bash
# Every test, from a fresh machine: install what is needed, build the developer
# configuration (AddressSanitizer + UndefinedBehaviorSanitizer), run the tests.
# Then the teaming module in Debian's 6.1 kernel under QEMU, driven by that
# build's console (tests/module/rig.sh, about two minutes).
# Then the Windows side: the x86-64 build and its tests under Wine in a fresh
# prefix inside the build tree, and the i686 build with its exports checked.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j2 "$@"
bash tests/module/rig.sh -c build/dev/linux/console/trunxctl

cmake --preset win64
cmake --build --preset win64
prefix="$PWD/build/win64/wineprefix"
zarnu_prefix="$PWD/build/win64/wineprefix-zarnu"
# (naisvc's traced prefix is made and ended by CTest around its tests; it is
# ended here too should ctest itself be stopped.)
traced_prefix="$PWD/build/win64/wineprefix-naisvc"
trap 'bash scripts/wine-prefix.sh stop "$prefix"; bash scripts/wine-prefix.sh stop "$zarnu_prefix"
      if [ -d "$traced_prefix" ]; then bash scripts/wine-prefix.sh stop "$traced_prefix"; fi' EXIT
bash scripts/wine-prefix.sh start "$prefix"
bash scripts/wine-prefix.sh start "$zarnu_prefix" windows
ctest --preset win64 "$@"

cmake --preset win32
cmake --build --preset win32
ctest --preset win32 "$@"
