#!/usr/bin/env bash
# trunx-dkms as linux/dkms/build-deb.sh makes it: its fields, its files, the
# maintainer scripts, the licence of every module source, lintian without an
# error, and DKMS building the module from the package's own source and
# dkms.conf against the installed 6.1 and 6.12 headers (a DKMS tree and signing key of
# the test's own: nothing on the machine changes).
#   dkms_deb_test.sh SOURCE_DIR WORK_DIR VERSION MAINTAINER
set -uo pipefail
source_dir=${1:?} work=${2:?} version=${3:?} maintainer=${4:?}
source "$source_dir/tests/package/check.sh"
source "$source_dir/tests/module/host.sh"  # headers_release

rm -rf "$work"
mkdir -p "$work"
deb=$(bash "$source_dir/linux/dkms/build-deb.sh" "$work" "$version" "$maintainer") ||
  { echo "FAIL: build-deb.sh"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq "file name" "trunx-dkms_${version}_all.deb" "$(basename "$deb")"
for f in "Package trunx-dkms" "Version $version" "Architecture all" "Section kernel" \
         "Maintainer $maintainer" "Depends dkms (>= 3.0.3-4~)"; do
  expect_eq "${f%% *}" "${f#* }" "$(field "${f%% *}")"
done

# The module's sources as the tree has them, DKMS's description, the
# modprobe.d file, the manual page and the documentation, nothing else.
sources=$(cd "$source_dir/linux/module" && ls Kbuild *.c *.h | sed "s|^|./usr/src/trunx-$version/|")
expect_eq "package contents" \
  "$(sort <<<"./lib/modprobe.d/trunx.conf
./usr/share/doc/trunx-dkms/changelog.gz
./usr/share/doc/trunx-dkms/copyright
./usr/share/man/man4/trunx.4.gz
./usr/src/trunx-$version/dkms.conf
$sources" | tr '\n' ' ')" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort | tr '\n' ' ')"
root=$work/root
dpkg-deb -x "$deb" "$root"
for f in "$source_dir"/linux/module/Kbuild "$source_dir"/linux/module/*.[ch]; do
  cmp -s "$f" "$root/usr/src/trunx-$version/$(basename "$f")" || fail "$(basename "$f") differs from the tree's"
done
# The changelog: a Debian changelog of this version, signed by the maintainer.
parsed=$(gzip -dc "$root/usr/share/doc/trunx-dkms/changelog.gz" | dpkg-parsechangelog -l-)
expect_eq "changelog's version" "$version" "$(sed -n 's/^Version: //p' <<<"$parsed")"
expect_eq "changelog's maintainer" "$maintainer" "$(sed -n 's/^Maintainer: //p' <<<"$parsed")"
conf=$root/usr/src/trunx-$version/dkms.conf
dkms_value() { sed -n "s/^$1=\"\\(.*\\)\"$/\\1/p" "$conf"; }
expect_eq "dkms.conf PACKAGE_NAME" trunx "$(dkms_value PACKAGE_NAME)"
expect_eq "dkms.conf PACKAGE_VERSION" "$version" "$(dkms_value PACKAGE_VERSION)"
expect_eq "dkms.conf BUILT_MODULE_NAME" trunx "$(dkms_value 'BUILT_MODULE_NAME\[0\]')"
expect_eq "dkms.conf AUTOINSTALL" yes "$(dkms_value AUTOINSTALL)"
expect_eq "modprobe.d: bonding's options" "options bonding max_bonds=0" \
  "$(grep '^options' "$root/lib/modprobe.d/trunx.conf")"
expect_eq "modprobe.d: what comes first" "softdep trunx pre: bonding 8021q" \
  "$(grep '^softdep' "$root/lib/modprobe.d/trunx.conf")"
zcat "$root/usr/share/man/man4/trunx.4.gz" | cmp -s - "$source_dir/docs/man/trunx.4" || fail "trunx.4.gz is not docs/man/trunx.4"

# The licence: an SPDX line GPL-2.0-only first in every source (second in
# none), MODULE_LICENSE("GPL") as the kernel's license-rules.rst has it for
# GPL version 2, and the copyright file saying so for linux/module/.
for f in "$root/usr/src/trunx-$version"/{Kbuild,*.c,*.h}; do
  case $f in
    *.c) want='// SPDX-License-Identifier: GPL-2.0-only' ;;
    *.h) want='/* SPDX-License-Identifier: GPL-2.0-only */' ;;
    *) want='# SPDX-License-Identifier: GPL-2.0-only' ;;
  esac
  expect_eq "SPDX line of $(basename "$f")" "$want" "$(head -n 1 "$f")"
done
expect_eq "MODULE_LICENSE" 'MODULE_LICENSE("GPL");' \
  "$(cat "$root/usr/src/trunx-$version"/*.c | grep '^MODULE_LICENSE')"
copyright=$root/usr/share/doc/trunx-dkms/copyright
expect_eq "copyright: the module's files" "linux/module/*" \
  "$(grep -A2 '^Files: linux/module/' "$copyright" | sed -n 's/^Files: //p')"
expect_eq "copyright: the module's licence" "GPL-2.0-only" \
  "$(grep -A2 '^Files: linux/module/' "$copyright" | sed -n 's/^License: //p')"
grep -q '^License: GPL-2.0-only$' "$copyright" && grep -q '/usr/share/common-licenses/GPL-2' "$copyright" ||
  fail "copyright: no GPL-2.0-only licence text"

# The maintainer scripts: POSIX shell, DKMS's common postinst for the
# package's name and version, depmod, and DKMS's removal in prerm.
control=$work/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm; do
  [ -x "$control/$script" ] || fail "$script is not executable"
  sh -n "$control/$script" || fail "$script: not valid sh"
done
grep -qF '/usr/lib/dkms/common.postinst "$NAME" "$VERSION" /usr/share/trunx-dkms "" "$2"' "$control/postinst" ||
  fail "postinst does not run DKMS's common.postinst"
grep -q "depmod -a" "$control/postinst" || fail "postinst runs no depmod"
grep -q 'dkms remove -m "$NAME" -v "$VERSION" --all' "$control/prerm" || fail "prerm does not remove the module from DKMS"
expect_eq "VERSION in the scripts" "VERSION=$version VERSION=$version" \
  "$(grep -h '^VERSION=' "$control/postinst" "$control/prerm" | tr '\n' ' ' | sed 's/ $//')"

# lintian: no error, and no warning either.
if command -v lintian >/dev/null; then
  tags=$(lintian "$deb" 2>/dev/null)
  [ -z "$tags" ] || echo "$tags"
  grep -qE '^[EW]: ' <<<"$tags" && fail "lintian errors or warnings"
else
  fail "no lintian (scripts/setup.sh installs it)"
fi

# DKMS builds the module from the package's source and dkms.conf, for both
# of Debian's kernel series.
if ! command -v dkms >/dev/null; then
  fail "no dkms (scripts/setup.sh installs it)"
else
  for series in 6.1 6.12; do
    release=$(headers_release "$series" 2>/dev/null)
    if [ -z "$release" ]; then
      fail "no linux-headers-$series.*-amd64 (scripts/setup.sh installs them)"
      continue
    fi
    mkdir -p "$work/dkms"
    if mok_signing_key=$work/dkms/mok.key mok_certificate=$work/dkms/mok.pub \
       dkms build -m trunx -v "$version" -k "$release" --dkmstree "$work/dkms" \
         --sourcetree "$root/usr/src" --kernelsourcedir "/usr/src/linux-headers-$release" >"$work/dkms.log" 2>&1; then
      # DKMS packs it as the kernel packs its own modules (6.12: xz).
      ko=$(ls "$work/dkms/trunx/$version/$release/x86_64/module/"trunx.ko* 2>/dev/null | head -n 1)
      expect_eq "the module built for $series: its licence" GPL "$(modinfo -F license "$ko" 2>&1)"
      expect_eq "the module built for $series: its kernel" "$release" "$(modinfo -F vermagic "$ko" 2>&1 | cut -d ' ' -f 1)"
    else
      cat "$work/dkms.log"
      fail "dkms build for $release"
    fi
  done
  # Another kernel series is not built (BUILD_EXCLUSIVE_KERNEL), and DKMS
  # says why.
  status=0
  dkms build -m trunx -v "$version" -k 6.6.0-1-amd64 --dkmstree "$work/dkms" \
    --sourcetree "$root/usr/src" --kernelsourcedir "/usr/src/linux-headers-$release" >"$work/dkms-other.log" 2>&1 ||
    status=$?
  expect_eq "dkms build for a 6.6 kernel: exit status (skipped)" 77 "$status"
  grep -q "BUILD_EXCLUSIVE" "$work/dkms-other.log" || { cat "$work/dkms-other.log"; fail "dkms says why a 6.6 kernel is skipped"; }
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "package $(basename "$deb"): fields, contents, licences, scripts, lintian and a DKMS build checked"
