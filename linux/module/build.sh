#!/usr/bin/env bash
# Builds trunx.ko out of the source tree against Debian's installed headers
# of KERNEL-RELEASE (by default the newest 6.1; e.g. 6.12.121+deb12-amd64
# for the 6.12 series), or against a built kernel tree given by its path
# (the rig's debug kernel): build.sh OUTDIR [KERNEL-RELEASE | KERNEL-DIR].
# Prints the module's path.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
source "$here/../../tests/module/host.sh"  # headers_release
if [[ ${2:-} == */* ]]; then
  kdir=$2
  [ -f "$kdir/Module.symvers" ] || { echo "build.sh: no built kernel in $kdir" >&2; exit 1; }
else
  release="${2:-$(headers_release 6.1)}"
  kdir=/usr/src/linux-headers-$release
  [ -n "$release" ] && [ -d "$kdir" ] ||
    { echo "build.sh: no linux-headers-${2:-6.1.*-amd64} installed (scripts/setup.sh)" >&2; exit 1; }
fi
mkdir -p "$out"
cp "$here"/Kbuild "$here"/*.c "$here"/*.h "$out"/
# sparse checks every file as it is compiled (C=2); TRUNX_WERROR=y makes
# every warning an error (Kbuild).
check=()
command -v sparse >/dev/null && check=(C=2)
make -s -C "$kdir" M="$(cd "$out" && pwd)" TRUNX_WERROR=y "${check[@]}" modules >&2
echo "$out/trunx.ko"
