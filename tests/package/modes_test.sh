#!/usr/bin/env bash
# Both packages built as a release may be: from `git archive HEAD` (whose
# files are 0664 and directories 0775, git's tar.umask) unpacked as root and
# built under umask 0002. Whatever the tree's modes, every file in them is
# 0644 or 0755 and every directory 0755; trunx-tools holds its boot service,
# its conffile and its maintainer scripts; lintian finds no error in either.
# Only the packaged programs are built. The archive holds committed files only
# (TRUNX_PACKAGE_TREE names another tree than HEAD's, e.g. one written from a
# scratch index to check work before committing it).
#   modes_test.sh SOURCE_DIR WORK_DIR CMAKE CPACK GENERATOR C_COMPILER CXX_COMPILER
set -uo pipefail
source_dir=${1:?} work=${2:?} cmake=${3:?} cpack=${4:?} generator=${5:?} cc=${6:?} cxx=${7:?}
source "$source_dir/tests/package/check.sh"

tree=${TRUNX_PACKAGE_TREE:-HEAD}
git -C "$source_dir" rev-parse --verify -q "$tree^{tree}" >/dev/null ||
  { echo "SKIP: no tree $tree in $source_dir (not a git work tree?)"; exit 77; }
rm -rf "$work"
mkdir -p "$work/src"
work=$(cd "$work" && pwd)
umask 0002
git -C "$source_dir" archive "$tree" | tar -x -C "$work/src" || { echo "FAIL: git archive | tar -x"; exit 1; }
[ "$(stat -c %a "$work/src/cmake/debian/changelog.in")" = 664 ] ||
  { echo "FAIL: the unpacked tree is not group-writable: $(stat -c %a "$work/src/cmake/debian/changelog.in")"; exit 1; }

build=$work/build
maintainer="Trunx Package Test <package-test@trunx.test>"
"$cmake" -S "$work/src" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DTRUNX_TESTS=OFF -DTRUNX_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DTRUNX_PACKAGE_MAINTAINER="$maintainer" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAIL: configure"; exit 1; }
"$cmake" --build "$build" -j2 --target trunx-tools-programs trunx-dkms-deb >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; echo "FAIL: build"; exit 1; }
(cd "$build" && "$cpack" -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
tools=$(ls "$build"/trunx-tools_*.deb 2>/dev/null)
dkms=$(ls "$build"/trunx-dkms_*_all.deb 2>/dev/null)
[ -f "$tools" ] && [ -f "$dkms" ] || { echo "FAIL: packages: [$tools] [$dkms]"; exit 1; }

# Modes: programs (usr/bin, usr/sbin) 0755, other files 0644, directories
# 0755; and the same in the control archive: scripts 0755, the rest 0644.
for deb in "$tools" "$dkms"; do
  name=$(basename "$deb")
  listing=$(dpkg-deb -c "$deb")
  expect_eq "$name: owners" "root/root" "$(awk '{print $2}' <<<"$listing" | sort -u)"
  expect_eq "$name: directories" "drwxr-xr-x" "$(awk '$1 ~ /^d/ {print $1}' <<<"$listing" | sort -u)"
  expect_eq "$name: programs" "" \
    "$(awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/s?bin\// && $1 != "-rwxr-xr-x" {print $1, $6}' <<<"$listing")"
  expect_eq "$name: other files" "" \
    "$(awk '$1 !~ /^d/ && $6 !~ /^\.\/usr\/s?bin\// && $1 != "-rw-r--r--" {print $1, $6}' <<<"$listing")"
  expect_eq "$name: control archive" "" \
    "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv |
       awk '$6 ~ /^\.\/(pre|post)(inst|rm)$/ { if ($1 != "-rwxr-xr-x") print $1, $6; next }
            $1 !~ /^d/ && $1 != "-rw-r--r--" { print $1, $6 }')"
done

# trunx-tools: the boot service, the example configuration as a conffile,
# the maintainer scripts.
contents=$(dpkg-deb -c "$tools" | awk '{print $6}')
for f in ./lib/systemd/system/trunx.service ./etc/trunx/trunx.conf ./usr/share/doc/trunx-tools/admin.md; do
  grep -qxF "$f" <<<"$contents" || fail "trunx-tools has no $f"
done
control=$work/tools-control
dpkg-deb -e "$tools" "$control"
expect_eq "trunx-tools: conffiles" "/etc/trunx/trunx.conf" "$(cat "$control/conffiles" 2>&1)"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "trunx-tools: no executable $script"
  cmp -s "$control/$script" "$work/src/cmake/debian/$script" || fail "trunx-tools: $script is not cmake/debian/$script"
done
dkms_control=$work/dkms-control
dpkg-deb -e "$dkms" "$dkms_control"
for script in postinst prerm; do
  [ -x "$dkms_control/$script" ] || fail "trunx-dkms: no executable $script"
done

# lintian: no error (its other findings are shown).
if command -v lintian >/dev/null; then
  lintian_opts=()
  [ "$(id -u)" -ne 0 ] || lintian_opts+=(--allow-root)
  for deb in "$tools" "$dkms"; do
    tags=$(lintian "${lintian_opts[@]}" "$deb" 2>&1)
    [ -z "$tags" ] || sed "s/^/lintian $(basename "$deb"): /" <<<"$tags"
    grep -q '^E: ' <<<"$tags" && fail "lintian: errors in $(basename "$deb")"
    grep -q 'non-standard-\(file\|dir\)-perm' <<<"$tags" && fail "lintian: modes in $(basename "$deb")"
  done
else
  fail "no lintian (scripts/setup.sh installs it)"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "$(basename "$tools") and $(basename "$dkms") from a group-writable tree: modes, service, conffile, scripts, lintian checked"
