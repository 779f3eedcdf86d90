#!/usr/bin/env bash
# The rig's debug kernel: Debian's linux-source-6.1 built from tinyconfig
# and tests/module/debug/trunx-debug.config (KASAN, lockdep, kmemleak, the
# reference trackers, fault injection, and what the rig boots with), once a
# machine: it is kept outside the work tree, in
#   ${TRUNX_CACHE:-${XDG_CACHE_HOME:-~/.cache}/trunx}/debug-kernel/KEY
# where KEY is the source package's version and a digest of the fragment and
# of the recipe below, so a changed fragment or a new linux-source builds
# anew. A build that was interrupted goes on where it stopped.
# Prints that directory, which holds
#   build/                       the built tree (the module builds against it)
#   root/boot/vmlinuz-RELEASE    the kernel
#   root/lib/modules/RELEASE/    its modules, installed
#   release                      RELEASE
#   build.log, seconds           how the build went, and how long it took
#
#   tests/module/debug-kernel.sh [-j JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fragment=$here/debug/trunx-debug.config
source_tar=/usr/src/linux-source-6.1.tar.xz
jobs=$(nproc)
while getopts j: opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done

[ -f "$source_tar" ] || { echo "debug-kernel.sh: no $source_tar (scripts/setup.sh)" >&2; exit 1; }
for tool in flex bison bc; do
  command -v "$tool" >/dev/null || { echo "debug-kernel.sh: no $tool (scripts/setup.sh)" >&2; exit 1; }
done
version=$(dpkg-query -W -f '${Version}' linux-source-6.1)
recipe=1  # raised when the build below changes what it makes
digest=$( (cat "$fragment"; echo "recipe $recipe") | sha256sum | cut -c 1-12)
cache=${TRUNX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/trunx}/debug-kernel
dir=$cache/$version-$digest
mkdir -p "$cache"

# One build at a time on a machine; a second caller waits and takes its result.
exec 9>"$cache/lock"
flock 9
if [ -f "$dir/done" ]; then
  echo "$dir"
  exit 0
fi

started=$(date +%s)
log=$dir/build.log
echo "debug-kernel.sh: building Debian's linux-source $version with the checkers (log: $log)" >&2
fail() {
  tail -n 40 "$log" >&2
  echo "debug-kernel.sh: $*" >&2
  exit 1
}
if [ ! -f "$dir/unpacked" ]; then
  rm -rf "$dir"
  mkdir -p "$dir/build"
  tar -xJf "$source_tar" -C "$dir/build" --strip-components=1
  touch "$dir/unpacked"
fi
cd "$dir/build"
# The release names the kernel as ours: 6.1.N-trunx-debug.
{
  make ARCH=x86_64 tinyconfig
  ARCH=x86_64 scripts/kconfig/merge_config.sh -m .config "$fragment"
  make ARCH=x86_64 LOCALVERSION=-trunx-debug olddefconfig
} >"$log" 2>&1 || fail "configuring failed"
# Every line of the fragment held: olddefconfig drops what a dependency
# refuses, silently.
missing=$(grep -E '^CONFIG_' "$fragment" | while IFS='=' read -r name value; do
  if [ "$value" = n ]; then
    grep -qE "^# $name is not set|^$name=n" .config || echo "$name=$value"
  else
    grep -qxF "$name=$value" .config || echo "$name=$value"
  fi
done)
[ -z "$missing" ] || fail "not held by the kernel's configuration: $(echo $missing)"

make ARCH=x86_64 LOCALVERSION=-trunx-debug -j"$jobs" bzImage modules >>"$log" 2>&1 || fail "the build failed"
release=$(make -s ARCH=x86_64 LOCALVERSION=-trunx-debug kernelrelease)
mkdir -p "$dir/root/boot"
cp arch/x86/boot/bzImage "$dir/root/boot/vmlinuz-$release"
make ARCH=x86_64 LOCALVERSION=-trunx-debug INSTALL_MOD_PATH="$dir/root" DEPMOD=/sbin/depmod \
  modules_install >>"$log" 2>&1 || fail "installing the modules failed"
# The installed tree's build link would point into the cache; the rig does not need it.
rm -f "$dir/root/lib/modules/$release/build" "$dir/root/lib/modules/$release/source"
echo "$release" >"$dir/release"
echo $(( $(date +%s) - started )) >"$dir/seconds"
touch "$dir/done"
echo "debug-kernel.sh: built $release in $(cat "$dir/seconds") s" >&2
# Builds for an older fragment or source are of no more use.
for old in "$cache"/*/; do
  [ "${old%/}" = "$dir" ] || rm -rf "$old"
done
echo "$dir"
