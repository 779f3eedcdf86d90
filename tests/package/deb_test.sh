#!/usr/bin/env bash
# The Debian package and cmake --install, as a user gets them: a release build
# of its own, installed into a directory and packed by CPack; the package
# holds only the deliverables, their documentation and the fields a package
# needs, lintian finds no error in it, and the programs and manual pages
# unpacked from it work (the programs against the stand-in teaming module and
# adapters' driver). Without a maintainer, cpack refuses to make it.
#   deb_test.sh SOURCE_DIR WORK_DIR CMAKE CPACK GENERATOR C_COMPILER CXX_COMPILER
set -euo pipefail
source_dir=${1:?} work=${2:?} cmake=${3:?} cpack=${4:?} generator=${5:?} cc=${6:?} cxx=${7:?}
source "$source_dir/tests/package/check.sh"

rm -rf "$work"
mkdir -p "$work"
build=$work/build
# Only what the package needs is built; installing then depends on nothing else.
# No maintainer is named at first.
"$cmake" -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTRUNX_TESTS=OFF -DTRUNX_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
"$cmake" --build "$build" -j2 --target trunx-tools-programs trunxsim trunxsim-state >/dev/null

listed() { printf '%s\n' "$@" | sort | tr '\n' ' ' | sed 's/ $//'; }

# cmake --install: the console, the probe and trunxapply in sbin, the checker
# in bin, their pages in man8 and man1, the language reference, the
# administrators' guide and the licence in share/doc/trunx-tools, nothing else
# (the boot service and /etc/trunx are the package's).
"$cmake" --install "$build" --prefix "$work/inst" >/dev/null
expect_eq "installed files" \
  "$(listed bin/trunxcheck sbin/nicprobe sbin/trunxctl share/doc/trunx-tools/admin.md share/doc/trunx-tools/copyright share/doc/trunx-tools/language.md share/man/man1/trunxcheck.1 sbin/trunxapply share/man/man8/nicprobe.8 share/man/man8/trunxapply.8 share/man/man8/trunxctl.8)" \
  "$(cd "$work/inst" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"

# No maintainer, no package: cpack fails and says how to name one.
status=0
(cd "$build" && "$cpack" -G DEB >"$work/cpack.out" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "cpack made a package without a maintainer"
grep -q 'The Debian package needs its maintainer' "$work/cpack.out" ||
  fail "cpack without a maintainer did not say why: $(cat "$work/cpack.out")"
grep -q 'TRUNX_PACKAGE_MAINTAINER' "$work/cpack.out" || fail "cpack without a maintainer did not say how to name one"
compgen -G "$build/trunx-tools_*.deb" >/dev/null && fail "a package was left without a maintainer: $(ls "$build"/*.deb)"

# The package, by a named maintainer.
maintainer="Trunx Package Test <package-test@trunx.test>"
"$cmake" -DTRUNX_PACKAGE_MAINTAINER="$maintainer" "$build" >/dev/null
(cd "$build" && "$cpack" -G DEB >/dev/null)
debs=("$build"/trunx-tools_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single package: ${debs[*]}"; exit 1; }
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq "Package" "trunx-tools" "$(field Package)"
expect_eq "Version" "0.0.1" "$(field Version)"
expect_eq "Section" "admin" "$(field Section)"
expect_eq "Architecture" "$(dpkg --print-architecture)" "$(field Architecture)"
expect_eq "Maintainer" "$maintainer" "$(field Maintainer)"
[[ "$(field Depends)" =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends: $(field Depends)"
expect_eq "Recommends" "trunx-dkms" "$(field Recommends)"  # the module's package (linux/dkms/)
[ -n "$(field Description)" ] || fail "no Description"
expect_eq "package contents" \
  "$(listed ./etc/trunx/trunx.conf ./lib/systemd/system/trunx.service ./usr/bin/trunxcheck ./usr/sbin/nicprobe ./usr/sbin/trunxctl ./usr/share/doc/trunx-tools/admin.md ./usr/share/doc/trunx-tools/changelog.gz ./usr/share/doc/trunx-tools/copyright ./usr/share/doc/trunx-tools/language.md ./usr/share/man/man1/trunxcheck.1.gz ./usr/share/man/man8/nicprobe.8.gz ./usr/sbin/trunxapply ./usr/share/man/man8/trunxapply.8.gz ./usr/share/man/man8/trunxctl.8.gz)" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort | tr '\n' ' ' | sed 's/ $//')"
# Owners, modes and the control archive's checksums, as dpkg keeps them.
expect_eq "owners" "root/root" "$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)"
expect_eq "modes of the programs" "-rwxr-xr-x" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $6 ~ /bin\// {print $1}' | sort -u)"
expect_eq "modes of the other files" "-rw-r--r--" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $6 !~ /bin\// {print $1}' | sort -u)"

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
(cd "$root" && md5sum -c --quiet "$work/control/md5sums") || fail "md5sums do not match the files"
expect_eq "files the md5sums cover" \
  "$(cd "$root" && find . -type f | sed 's|^\./||' | sort)" "$(awk '{print $2}' "$work/control/md5sums" | sort)"
for f in usr/bin/trunxcheck usr/sbin/nicprobe usr/sbin/trunxctl usr/sbin/trunxapply; do
  file -b "$root/$f" | grep -q ', stripped' || fail "$f is not stripped: $(file -b "$root/$f")"
done

# Compressed as Debian wants: gzip at its best (-9), with no name and no time
# in the header (-n), so that the same page gives the same bytes.
for f in usr/share/man/man1/trunxcheck.1.gz usr/share/man/man8/nicprobe.8.gz usr/share/man/man8/trunxctl.8.gz \
         usr/share/man/man8/trunxapply.8.gz usr/share/doc/trunx-tools/changelog.gz; do
  expect_eq "$f: gzip header (magic, deflate, no flags, no time, -9, Unix)" "1f8b0800000000000203" \
    "$(od -An -tx1 -N10 "$root/$f" | tr -d ' \n')"
done
for page in man1/trunxcheck.1 man8/nicprobe.8 man8/trunxctl.8 man8/trunxapply.8; do
  cmp -s <(gunzip -c "$root/usr/share/man/$page.gz") "$source_dir/docs/man/${page#*/}" ||
    fail "$page.gz is not docs/man/${page#*/}"
done

# The boot service and the example configuration, as cmake/debian has them;
# the configuration is a conffile, and the maintainer scripts are there.
cmp -s "$root/lib/systemd/system/trunx.service" "$source_dir/cmake/debian/trunx.service" ||
  fail "lib/systemd/system/trunx.service is not cmake/debian/trunx.service"
cmp -s "$root/etc/trunx/trunx.conf" "$source_dir/cmake/debian/trunx.conf" ||
  fail "etc/trunx/trunx.conf is not cmake/debian/trunx.conf"
cmp -s "$root/usr/share/doc/trunx-tools/admin.md" "$source_dir/docs/admin.md" ||
  fail "usr/share/doc/trunx-tools/admin.md is not docs/admin.md"
expect_eq "conffiles" "/etc/trunx/trunx.conf" "$(cat "$work/control/conffiles" 2>&1)"
for script in postinst prerm postrm; do
  cmp -s "$work/control/$script" "$source_dir/cmake/debian/$script" || fail "$script is not cmake/debian/$script"
  expect_eq "$script's mode" "-rwxr-xr-x" "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv "./$script" | awk '{print $1}')"
done

# The changelog: a Debian changelog of this version, signed by the maintainer.
gunzip -c "$root/usr/share/doc/trunx-tools/changelog.gz" >"$work/changelog"
parsed=$(dpkg-parsechangelog -l "$work/changelog" 2>&1) || fail "dpkg-parsechangelog: $parsed"
expect_eq "changelog's source" "trunx-tools" "$(sed -n 's/^Source: //p' <<<"$parsed")"
expect_eq "changelog's version" "$(field Version)" "$(sed -n 's/^Version: //p' <<<"$parsed")"
expect_eq "changelog's maintainer" "$maintainer" "$(sed -n 's/^Maintainer: //p' <<<"$parsed")"

# The copyright file: machine-readable, the project's licence word for word.
copyright=$root/usr/share/doc/trunx-tools/copyright
expect_eq "copyright's format" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$(head -n 1 "$copyright")"
grep -qx 'License: Expat' "$copyright" || fail "copyright: no Expat (MIT) licence"
grep -qx 'Copyright: [0-9]* The Trunx host software developers' "$copyright" || fail "copyright: no holder"
words() { tr -s ' \n' '\n\n' | grep -v '^$'; }
expect_eq "copyright's licence text against LICENSE" \
  "$(sed -n '/^Permission is hereby/,/^SOFTWARE\.$/p' "$source_dir/LICENSE" | words)" \
  "$(awk '/^License: Expat$/ { n++; next } n == 2' "$copyright" | sed 's/^ \.$//; s/^ //' | words)"

# The language reference, where the console's manual page says it is.
cmp -s "$root/usr/share/doc/trunx-tools/language.md" "$source_dir/docs/language.md" ||
  fail "usr/share/doc/trunx-tools/language.md is not docs/language.md"
MANPAGER=cat MANWIDTH=200 man -l "$root/usr/share/man/man8/trunxctl.8.gz" 2>/dev/null |
  grep -q '/usr/share/doc/trunx-tools/language\.md' || fail "trunxctl(8) does not point at the installed language reference"

# Debian's own check: no error. Its other findings are shown.
lintian_opts=(--fail-on error)
[ "$(id -u)" -ne 0 ] || lintian_opts+=(--allow-root)
status=0
lintian "${lintian_opts[@]}" "$deb" >"$work/lintian.out" 2>&1 || status=$?
sed 's/^/lintian: /' "$work/lintian.out"
expect_eq "lintian status" 0 "$status"
grep -q '^E: ' "$work/lintian.out" && fail "lintian reports errors"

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
for page_file in man8/trunxctl.8 man8/nicprobe.8 man8/trunxapply.8 man1/trunxcheck.1; do
  name=$(basename "${page_file%.*}") section=${page_file##*.}
  status=0
  page=$(MANPAGER=cat MANWIDTH=80 man -l "$root/usr/share/man/$page_file.gz" 2>"$work/err") || status=$?
  expect_eq "man -l $name.$section status" 0 "$status"
  expect_eq "man -l $name.$section errors" "" "$(cat "$work/err")"
  grep -q "^${name^^}($section)" <<<"$page" || fail "man -l $name.$section: no ${name^^}($section) header"
  grep -qE "^ +$name - " <<<"$page" || fail "man -l $name.$section: no NAME line"
done

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "package $(basename "$deb"): fields, contents, lintian, programs and pages checked"
