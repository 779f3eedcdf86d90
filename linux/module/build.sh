#!/usr/bin/env bash
# Builds trunx.ko against Debian's installed 6.1 headers, out of the source
# tree: build.sh OUTDIR [KERNEL-RELEASE]. Prints the module's path.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
release="${2:-$(cd /usr/src && ls -d linux-headers-6.1.*-amd64 2>/dev/null | sed 's/^linux-headers-//' | sort -V | tail -n 1)}"
[ -n "$release" ] && [ -d "/usr/src/linux-headers-$release" ] ||
  { echo "build.sh: no linux-headers-6.1.*-amd64 installed (scripts/setup.sh)" >&2; exit 1; }
mkdir -p "$out"
cp "$here"/Kbuild "$here"/*.c "$here"/*.h "$out"/
# sparse checks every file as it is compiled (C=2); TRUNX_WERROR=y makes
# every warning an error (Kbuild).
check=()
command -v sparse >/dev/null && check=(C=2)
make -s -C "/usr/src/linux-headers-$release" M="$(cd "$out" && pwd)" TRUNX_WERROR=y "${check[@]}" modules >&2
echo "$out/trunx.ko"
