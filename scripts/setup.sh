#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to re-run: it reads what
# is installed from dpkg's database (dpkg-query, no apt) and calls apt-get only
# for what is missing, refreshing the package lists only when something has to
# be downloaded.
#
#   bash scripts/setup.sh          everything: the Linux programs and their tests,
#                                  the Windows side (MinGW-w64, Wine, libpcap's
#                                  source) and the module's QEMU rig (scripts/test.sh)
#   bash scripts/setup.sh linux    what building and running the Linux programs
#                                  needs (scripts/run.sh, scripts/stand-in.sh)
#   bash scripts/setup.sh --list [linux]   the packages, one a line
#
# A package counts as present when dpkg has it installed, in any of the states
# of an installed package: installed, triggers-pending, triggers-awaited (its
# files are all there and configured; only another package's trigger is
# outstanding). One left unpacked, half-configured or half-installed by an
# interrupted operation counts as missing: apt-get install finishes or
# reinstalls it.
#
# When another package operation holds dpkg's locks (lock-frontend and lock in
# dpkg's directory, DPKG_ADMINDIR or /var/lib/dpkg; apt's lists lock before a
# refresh), setup waits for it, saying which process it waits for, up to
# TRUNX_LOCK_WAIT seconds (1800 by default); apt-get then waits as long itself
# should another operation take the lock first.
set -euo pipefail

# What configuring the native presets and building the Linux programs needs.
linux_packages=(
  build-essential   # g++, make
  cmake
  ninja-build
  libgtest-dev      # the native presets configure their tests
)
# The rest: what the tests, the Windows side and the module's rig need.
other_packages=(
  g++-multilib      # 32-bit x86 builds, where the Windows records have their documented sizes
  qemu-user         # runs them: this kernel runs no 32-bit code
  util-linux        # setpriv, for tests that run as an ordinary user
  clang             # the fuzz targets (libFuzzer)
  libclang-rt-14-dev
  groff-base        # formats the manual pages (tests check them)
  man-db            # man -l, as a user reads the pages
  dpkg-dev          # dpkg-shlibdeps, for the Debian package's Depends
  file              # CPack's Debian generator finds the programs with it
  lintian           # checks the Debian package as Debian does
  debhelper         # dh_installsystemd: trunx-tools' maintainer scripts are checked against its own
  systemd           # systemd-analyze verify checks trunx.service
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
  # The teaming module (linux/module/): built against the headers of both of
  # Debian 12's kernel series, 6.1 and 6.12, checked with sparse and with the
  # kernel source's checkpatch.pl, and tested in each kernel under QEMU
  # (tests/module/rig.sh) from an initramfs of busybox, ip, ethtool, kmod and
  # the console, packed by cpio. (The kernel images themselves are fetched by
  # the rig with apt-get download.)
  linux-headers-amd64
  linux-headers-6.12-amd64
  sparse
  linux-source-6.1
  qemu-system-x86
  busybox-static
  iproute2
  ethtool
  kmod
  cpio
  # The rig's debug kernel (tests/module/debug-kernel.sh): Debian's
  # linux-source-6.1 (above) built with the kernel's checkers on.
  flex
  bison
  bc
  libelf-dev
  libssl-dev
  # The module's Debian package, trunx-dkms (linux/dkms/): lintian (above) checks it
  # and trunx-tools; the rig builds the module with DKMS from the package's
  # source (its own DKMS tree) and installs it in the guest with DKMS.
  dkms
  # The packages and their boot service in a real Debian 12 system with
  # systemd under QEMU (tests/module/debian-guest.sh): mmdebstrap makes the
  # system from Debian's packages, mkfs.ext4 its disk from the tree.
  mmdebstrap
  e2fsprogs
)

usage() { echo "usage: setup.sh [linux] | setup.sh --list [linux]" >&2; exit 2; }
list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
case "${1:-}" in
  '') profile=all packages=("${linux_packages[@]}" "${other_packages[@]}") ;;
  linux) profile=linux packages=("${linux_packages[@]}") ;;
  *) usage ;;
esac
[ $# -le 1 ] || usage
if [ "$list" = 1 ]; then printf '%s\n' "${packages[@]}"; exit 0; fi

cd "$(dirname "$0")/.."
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
say() { echo "setup.sh: $*" >&2; }

lock_wait=${TRUNX_LOCK_WAIT:-1800}
[[ $lock_wait =~ ^[0-9]+$ ]] || { say "TRUNX_LOCK_WAIT must be a number of seconds"; exit 2; }
admindir=${DPKG_ADMINDIR:-/var/lib/dpkg}
lists_dir=/var/lib/apt/lists/
eval "$(apt-config shell lists_dir Dir::State::lists/d 2>/dev/null)" || true

# absent: not installed at all (or only its configuration files are left);
# unfinished: unpacked, half-configured or half-installed.
absent=() unfinished=()
read_states() {
  absent=() unfinished=()
  local -A state=()
  local name st
  # One line per installed instance (a multi-arch package may have several);
  # packages dpkg has never heard of print nothing.
  while read -r name st; do
    case "$st" in
      installed|triggers-pending|triggers-awaited) state[$name]=present ;;
      unpacked|half-configured|half-installed) [ "${state[$name]:-}" = present ] || state[$name]=unfinished ;;
    esac
  done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
  for name in "${packages[@]}"; do
    case "${state[$name]:-}" in
      present) ;;
      unfinished) unfinished+=("$name") ;;
      *) absent+=("$name") ;;
    esac
  done
}

# The process holding a lock (POSIX or flock) on a file, from /proc/locks: its
# id, or nothing when the file is not locked.
lock_holder() {
  [ -e "$1" ] && [ -r /proc/locks ] || return 0
  local dev ino key
  read -r dev ino < <(stat -L -c '%d %i' "$1") || return 0
  key=$(printf '%02x:%02x:%s' $(( ((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff) )) \
        $(( (dev & 0xff) | ((dev >> 12) & ~0xff) )) "$ino")
  # Lines with "->" are processes waiting for a lock, not holding one.
  awk -v key="$key" '$2 != "->" { for (i = 2; i <= NF; i++) if ($i == key) { print $(i - 1); exit } }' /proc/locks
}
describe_process() {
  local cmd=
  [ -r "/proc/$1/cmdline" ] && cmd=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | sed 's/ *$//')
  [ -n "$cmd" ] || cmd=$(cat "/proc/$1/comm" 2>/dev/null || true)
  [ ${#cmd} -le 100 ] || cmd="${cmd:0:97}..."
  echo "process $1${cmd:+ ($cmd)}"
}

# Waits until no other process holds the package system's locks.
wait_for_package_locks() {
  local waited=0 told='' holder lock pid
  while :; do
    holder=
    for lock in "$admindir/lock-frontend" "$admindir/lock" "${lists_dir%/}/lock"; do
      pid=$(lock_holder "$lock")
      if [ -n "$pid" ] && [ "$pid" != "$$" ]; then
        holder="$lock is held by $(describe_process "$pid")"
        break
      fi
    done
    [ -n "$holder" ] || break
    if [ "$holder" != "$told" ] || [ $((waited % 30)) -eq 0 ]; then
      say "waiting for another package operation to finish: $holder${told:+ (${waited} s so far)}"
      told=$holder
    fi
    if [ "$waited" -ge "$lock_wait" ]; then
      say "gave up after $lock_wait s (TRUNX_LOCK_WAIT): $holder"
      exit 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
  if [ -n "$told" ]; then say "the other package operation has finished after $waited s; going on"; fi
}
apt_get() { "${as_root[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_wait" "$@"; }

read_states
if [ ${#absent[@]} -gt 0 ] || [ ${#unfinished[@]} -gt 0 ]; then
  wait_for_package_locks
  read_states  # what the other operation did meanwhile
fi
if [ ${#unfinished[@]} -gt 0 ]; then
  say "finishing what an interrupted package operation left unpacked or half-configured: ${unfinished[*]}"
fi
if [ ${#absent[@]} -gt 0 ]; then
  say "installing what is missing: ${absent[*]}"
  apt_get update
fi
if [ ${#absent[@]} -gt 0 ] || [ ${#unfinished[@]} -gt 0 ]; then
  apt_get install -y --no-install-recommends "${absent[@]}" "${unfinished[@]}"
fi

[ "$profile" = all ] || exit 0

# libpcap's own source, the version of the installed libpcap-dev, unpacked
# into third_party/libpcap/source (not kept in git; its LICENSE comes with it),
# for the Windows build only. apt checks what it downloads against the
# archive's signed index.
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
      say "no Debian sources to take deb-src entries from"
      exit 1
    fi
    wait_for_package_locks
    apt_get update
  fi
  work=$(mktemp -d)
  # Lists that predate the deb-src entries know no sources: refresh them once.
  (cd "$work" && apt-get source --only-source "libpcap=$pcap_version" >/dev/null) ||
    { wait_for_package_locks && apt_get update && (cd "$work" && apt-get source --only-source "libpcap=$pcap_version" >/dev/null); }
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libpcap-*' | head -n 1)
  [ -n "$unpacked" ] && [ -f "$unpacked/bpf_filter.c" ] || { say "libpcap source not unpacked"; exit 1; }
  rm -rf "$pcap_dir/source"
  mkdir -p "$pcap_dir"
  mv "$unpacked" "$pcap_dir/source"
  echo "$pcap_version" >"$pcap_dir/source/.debian-version"
  rm -rf "$work"
fi
