#!/usr/bin/env bash
# The Debian package and cmake --install, as a user gets them: a release build
# of its own, installed into a directory and packed by CPack; the package
# holds only the deliverables and the fields a package needs, and the programs
# and manual pages unpacked from it work (the programs against the stand-in
# teaming module and adapters' driver).
#   deb_test.sh SOURCE_DIR WORK_DIR CMAKE CPACK GENERATOR C_COMPILER CXX_COMPILER
set -euo pipefail
source_dir=${1:?} work=${2:?} cmake=${3:?} cpack=${4:?} generator=${5:?} cc=${6:?} cxx=${7:?}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() {  # what, expected, actual
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}

rm -rf "$work"
mkdir -p "$work"
build=$work/build
# Only what the package needs is built; installing then depends on nothing else.
"$cmake" -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTRUNX_TESTS=OFF -DTRUNX_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
"$cmake" --build "$build" -j2 --target trunxctl nicprobe trunxcheck trunxsim trunxsim-state >/dev/null

# cmake --install: the console and the probe in sbin, the checker in bin, their
# pages in man8 and man1, nothing else.
"$cmake" --install "$build" --prefix "$work/inst" >/dev/null
expect_eq "installed files" \
  "bin/trunxcheck sbin/nicprobe sbin/trunxctl share/man/man1/trunxcheck.1 share/man/man8/nicprobe.8 share/man/man8/trunxctl.8" \
  "$(cd "$work/inst" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"

# The package.
(cd "$build" && "$cpack" -G DEB >/dev/null)
debs=("$build"/trunx-tools_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single package: ${debs[*]}"; exit 1; }
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq "Package" "trunx-tools" "$(field Package)"
expect_eq "Version" "0.0.1" "$(field Version)"
expect_eq "Section" "admin" "$(field Section)"
expect_eq "Architecture" "$(dpkg --print-architecture)" "$(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends: $(field Depends)"
expect_eq "Recommends" "trunx-dkms" "$(field Recommends)"  # the module's package (linux/dkms/)
[ -n "$(field Description)" ] || fail "no Description"
expect_eq "package contents" \
  "./usr/bin/trunxcheck ./usr/sbin/nicprobe ./usr/sbin/trunxctl ./usr/share/man/man1/trunxcheck.1 ./usr/share/man/man8/nicprobe.8 ./usr/share/man/man8/trunxctl.8" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort | tr '\n' ' ' | sed 's/ $//')"

root=$work/root
dpkg-deb -x "$deb" "$root"

# The unpacked programs against the stand-ins.
sim=$build/sim/linux
"$sim/trunxsim-state" default "$work/state"
: > "$work/log"
printf 'CREATE AGGREGATOR team1\nSTATUS\n' > "$work/commands"
standin=(env LD_PRELOAD="$sim/libtrunxsim.so" TRUNXSIM_STATE="$work/state" TRUNXSIM_LOG="$work/log")
status=0
out=$("${standin[@]}" "$root/usr/sbin/trunxctl" "$work/commands" 2>"$work/err") || status=$?
expect_eq "trunxctl status" 0 "$status"
expect_eq "trunxctl output" $'The names of pre-created aggregators:\nteam1\nTotal 1 aggregators' "$out"
expect_eq "trunxctl errors" "" "$(cat "$work/err")"
grep -q "^trunx 03000000000000007465616d31" "$work/log" || fail "no CREATE AGGREGATOR team1 request in the log"
grep -q "^aggregator team1 " "$work/state" || fail "the module's state has no team1"
status=0
out=$("${standin[@]}" "$root/usr/sbin/nicprobe" 2>&1) || status=$?
expect_eq "nicprobe status" 0 "$status"
expect_eq "nicprobe output" $'eth0 144\neth2 150' "$out"
status=0
out=$("$root/usr/bin/trunxcheck" -r "$work/commands" 2>&1) || status=$?
expect_eq "trunxcheck status" 0 "$status"
expect_eq "trunxcheck requests" "$work/commands:1: CREATE_AGGREGATOR name=team1
$work/commands:2: LIST_AGGREGATORS
$work/commands:2: LIST_ADAPTERS
$work/commands:2: LIST_VADAPTERS
$work/commands:2: RELEASE (the end of the input)" "$out"

# The unpacked manual pages.
for page_file in man8/trunxctl.8 man8/nicprobe.8 man1/trunxcheck.1; do
  name=$(basename "${page_file%.*}") section=${page_file##*.}
  status=0
  page=$(MANPAGER=cat MANWIDTH=80 man -l "$root/usr/share/man/$page_file" 2>"$work/err") || status=$?
  expect_eq "man -l $name.$section status" 0 "$status"
  expect_eq "man -l $name.$section errors" "" "$(cat "$work/err")"
  grep -q "^${name^^}($section)" <<<"$page" || fail "man -l $name.$section: no ${name^^}($section) header"
  grep -qE "^ +$name - " <<<"$page" || fail "man -l $name.$section: no NAME line"
done

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "package $(basename "$deb"): fields, contents, programs and pages checked"
