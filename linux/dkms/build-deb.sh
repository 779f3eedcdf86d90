#!/usr/bin/env bash
# Builds trunx-dkms, the teaming module's source for DKMS, as a Debian
# package (Architecture: all) with dpkg-deb:
#   build-deb.sh OUTDIR VERSION MAINTAINER
# Prints the package's path. VERSION and MAINTAINER are trunx-tools' own
# (cmake/Packaging.cmake; the CMake target trunx-dkms-deb passes them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out=${1:?OUTDIR} version=${2:?VERSION} maintainer=${3-}
[ -n "$maintainer" ] || {
  echo "build-deb.sh: trunx-dkms needs its maintainer, \"Name <address>\": cmake -DTRUNX_PACKAGE_MAINTAINER=\"Full Name <e-mail address>\" BUILD_DIRECTORY, then build trunx-dkms-deb again" >&2
  exit 1
}

# The changelog's latest entry names the version being packed.
changelog_version=$(sed -n '1s/^trunx-dkms (\([^)]*\)).*/\1/p' "$here/changelog.in")
[ "$changelog_version" = "$version" ] ||
  { echo "build-deb.sh: linux/dkms/changelog.in's latest entry is $changelog_version, not $version" >&2; exit 1; }

mkdir -p "$out"
root=$(cd "$out" && pwd)/trunx-dkms.root
rm -rf "$root"
umask 022
src=$root/usr/src/trunx-$version
doc=$root/usr/share/doc/trunx-dkms
mkdir -p "$src" "$doc" "$root/usr/share/man/man4" "$root/lib/modprobe.d" "$root/DEBIAN"

# The module's source as the tree has it, and DKMS's description of it.
install -m 644 "$top"/linux/module/Kbuild "$top"/linux/module/*.c "$top"/linux/module/*.h "$src/"
sed "s/@VERSION@/$version/g" "$here/dkms.conf.in" >"$src/dkms.conf"
install -m 644 "$here/modprobe.conf" "$root/lib/modprobe.d/trunx.conf"
gzip -9n <"$top/docs/man/trunx.4" >"$root/usr/share/man/man4/trunx.4.gz"
install -m 644 "$here/copyright" "$doc/copyright"
# Signed by the maintainer who makes it (& and \ are sed's own: escaped).
signer=$(printf '%s' "$maintainer" | sed 's/[&\\|]/\\&/g')
sed "s|@MAINTAINER@|$signer|" "$here/changelog.in" | gzip -9n >"$doc/changelog.gz"
chmod 644 "$src/dkms.conf" "$root/usr/share/man/man4/trunx.4.gz" "$doc/changelog.gz"

for script in postinst prerm; do
  sed "s/@VERSION@/$version/g" "$here/$script.in" >"$root/DEBIAN/$script"
  chmod 755 "$root/DEBIAN/$script"
done
# Directories 0755 whatever the umask this was started with (every file's
# mode is set above).
find "$root" -type d -exec chmod 755 {} +
size=$(du -k -s --exclude=DEBIAN "$root" | cut -f1)
maintainer_text=$(printf '%s' "$maintainer" | sed 's/[&|\\]/\\&/g')  # as sed's replacement
sed -e "s/@VERSION@/$version/g" -e "s/@SIZE@/$size/g" -e "s|@MAINTAINER@|$maintainer_text|g" \
  "$here/control.in" >"$root/DEBIAN/control"
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$(cd "$out" && pwd)/trunx-dkms_${version}_all.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
rm -rf "$root"
echo "$deb"
