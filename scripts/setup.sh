#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to re-run: when every
# package is already there it does nothing; otherwise it refreshes the package
# lists first and installs what is missing.
set -euo pipefail

packages=(
  build-essential   # g++, make
  cmake
  ninja-build
  libgtest-dev
  g++-multilib      # 32-bit x86 builds, where the Windows records have their documented sizes
  qemu-user         # runs them: this kernel runs no 32-bit code
  util-linux        # setpriv, for tests that run as an ordinary user
  clang             # the fuzz targets (libFuzzer)
  libclang-rt-14-dev
  groff-base        # formats the manual pages (tests check them)
  man-db            # man -l, as a user reads the pages
  dpkg-dev          # dpkg-shlibdeps, for the Debian package's Depends
  file              # CPack's Debian generator finds the programs with it
  # The Windows deliverables: MinGW-w64 for both targets, GoogleTest's sources
  # to build it for Windows, and 64-bit Wine to run the tests (never wine32 or
  # the i386 architecture: they break the 64-bit loader here).
  g++-mingw-w64-x86-64
  g++-mingw-w64-i686
  googletest
  wine64
  # libpcap: natively, the reference the library's filter functions are
  # checked against; its Debian source package, the same version, is built
  # into ZARNPKT.DLL (fetched below with apt-get source, which needs dpkg-dev).
  libpcap-dev
  # The teaming module (linux/module/): built against Debian 12's 6.1 kernel
  # headers, checked with sparse and with the kernel source's checkpatch.pl,
  # and tested in that kernel under QEMU (tests/module/rig.sh) from an
  # initramfs of busybox, ip, ethtool, kmod and the console, packed by cpio.
  # (The kernel image itself is fetched by the rig with apt-get download.)
  linux-headers-amd64
  sparse
  linux-source-6.1
  qemu-system-x86
  busybox-static
  iproute2
  ethtool
  kmod
  cpio
  # The module's Debian package, trunx-dkms (linux/dkms/): lintian checks it
  # and trunx-tools; the rig builds the module with DKMS from the package's
  # source (its own DKMS tree) and installs it in the guest with DKMS.
  dkms
  lintian
)

cd "$(dirname "$0")/.."
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# libpcap's own source, the version of the installed libpcap-dev, unpacked
# into third_party/libpcap/source (not kept in git; its LICENSE comes with it).
# apt checks what it downloads against the archive's signed index.
pcap_version=$(dpkg-query -W -f='${Version}' libpcap-dev)
pcap_dir=third_party/libpcap
if [ "$(cat "$pcap_dir/source/.debian-version" 2>/dev/null)" != "$pcap_version" ]; then
  # apt-get source needs deb-src entries: the same archive and suites as the
  # binary ones of debian.sources.
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    binary_sources=/etc/apt/sources.list.d/debian.sources
    if [ -f "$binary_sources" ]; then
      sed 's/^Types: deb$/Types: deb-src/' "$binary_sources" |
        "${as_root[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    elif grep -qsE '^deb ' /etc/apt/sources.list; then  # the one-line form
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
        "${as_root[@]}" tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    else
      echo "setup.sh: no Debian sources to take deb-src entries from" >&2
      exit 1
    fi
    "${as_root[@]}" apt-get update
  fi
  work=$(mktemp -d)
  # Lists that predate the deb-src entries know no sources: refresh them once.
  (cd "$work" && apt-get source --only-source "libpcap=$pcap_version" >/dev/null) ||
    { "${as_root[@]}" apt-get update && (cd "$work" && apt-get source --only-source "libpcap=$pcap_version" >/dev/null); }
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libpcap-*' | head -n 1)
  [ -n "$unpacked" ] && [ -f "$unpacked/bpf_filter.c" ] || { echo "setup.sh: libpcap source not unpacked" >&2; exit 1; }
  rm -rf "$pcap_dir/source"
  mkdir -p "$pcap_dir"
  mv "$unpacked" "$pcap_dir/source"
  echo "$pcap_version" >"$pcap_dir/source/.debian-version"
  rm -rf "$work"
fi
