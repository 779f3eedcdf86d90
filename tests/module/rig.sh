#!/usr/bin/env bash
# The teaming module in Debian's own kernels, 6.1 and 6.12, under QEMU (TCG:
# no KVM needed): runs checkpatch on its sources; then for each kernel
# series, builds trunx.ko against its installed headers (-Werror, sparse),
# fetches the kernel image of the headers' version (apt-get download, cached
# in the build tree), packs an initramfs with busybox, ip, ethtool, kmod, the
# modules and the console, and boots it once per group of scenarios (at most
# 5 minutes each). Each boot prints one result line a scenario on its serial
# console, and one for the kernel's log (no warning, oops or hung task); this
# script checks every one passed.
# The group "package" also builds the packages trunx-tools and trunx-dkms,
# checks them with lintian, builds the module with DKMS from trunx-dkms's
# source, and has the guest install them with dpkg and DKMS.
#
#   tests/module/rig.sh [-c trunxctl] [-k SERIES]... [GROUP...]
#
# trunxapply comes from the same build as the console (../apply/trunxapply
# beside its directory).
# SERIES is 6.1 or 6.12 (default: both), or debug: the debug kernel of
# tests/module/debug-kernel.sh (6.1 with KASAN, lockdep, kmemleak, the
# reference trackers and fault injection; built once a machine), under which
# any report of the kernel's checkers, and any leak kmemleak finds at the end
# of a group, fails the group with the report shown. GROUP, by default every
# group but fuzz and inject (inject needs the debug kernel;
# tests/module/deep.sh runs both). TRUNX_FUZZ=[SEED][:SECONDS] is handed to
# the group fuzz (the seed of a failed run replays it), TRUNX_INJECT=all to
# the group inject (every fault point of the kernel's too, not 25 of them a
# request); TRUNX_RIG_WORK moves the rig's files out of build/module-rig (for
# runs side by side).
# Groups are lists of scenarios (tests/module/scenarios/NAME.sh) run in one
# boot. Exit status 0 when every scenario of every group passed on every
# kernel.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"  # ip, ethtool, depmod for a user too
top=$(cd "$(dirname "$0")/../.." && pwd)
rig=$top/tests/module
work=${TRUNX_RIG_WORK:-$top/build/module-rig}  # the rig's own files
console=$top/build/dev/linux/console/trunxctl
series=()
while getopts c:k: opt; do
  case $opt in
    c) console=$(realpath "$OPTARG") ;;
    k) series+=("$OPTARG") ;;
    *) exit 2 ;;
  esac
done
[ ${#series[@]} -gt 0 ] || series=(6.1 6.12)
shift $((OPTIND - 1))

declare -A groups=(
  [session]="session links unload"
  [service]="service user"
  [faults]="rollback behind concurrent"
  [beside]="foreign incremental statuses apply"
  [lacp]="lacp"
  [package]="package"
  [fuzz]="fuzz"
  [inject]="inject"
)
order=(session service faults beside lacp package)
debug_limit=${TRUNX_DEBUG_LIMIT:-1200}  # seconds a boot of the debug kernel may take
[ $# -gt 0 ] && order=("$@")
for g in "${order[@]}"; do
  [ -n "${groups[$g]:-}" ] || { echo "rig.sh: no group $g" >&2; exit 2; }
done
[ -x "$console" ] || { echo "rig.sh: no console at $console (build it first)" >&2; exit 2; }

say() { echo "rig: $*"; }
source "$rig/host.sh"
mkdir -p "$work"

# ---- checkpatch, on the sources as they are (once for both kernels) ----
checkpatch=$work/checkpatch/scripts/checkpatch.pl
if [ ! -f "$checkpatch" ]; then
  mkdir -p "$work/checkpatch"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$work/checkpatch" --strip-components=1 \
    --wildcards '*/scripts/checkpatch.pl' '*/scripts/spelling.txt' '*/scripts/const_structs.checkpatch'
fi
if ! perl "$checkpatch" --no-tree --quiet -f "$top"/linux/module/*.[ch] >"$work/checkpatch.log" 2>&1; then
  cat "$work/checkpatch.log"
  say "FAIL checkpatch"
  exit 1
fi
say "checkpatch clean"

# Everything else, for one kernel series: its module, its kernel, its boots.
run_series() {  # SERIES
if [ "$1" = debug ]; then
  debug=$(bash "$rig/debug-kernel.sh")
  release=$(cat "$debug/release")
  kernel=$debug/root
  headers=$debug/build
else
  debug=
  release=$(headers_release "$1")
  [ -n "$release" ] || { say "FAIL no linux-headers-$1.*-amd64 installed (scripts/setup.sh)"; failed=1; return; }
  headers=$release
fi
# ---- the module: -Werror and sparse (build.sh) ----
mkdir -p "$work/$release"
module=$(bash "$top/linux/module/build.sh" "$work/$release/module" "$headers")
say "module built (-Werror, sparse): $release"

# ---- the kernel image of the headers' version, fetched once ----
if [ -z "$debug" ]; then
  kernel=$work/kernel-$release
  fetch_kernel "$release" "$kernel" "$work"
fi

# ---- the packages (group package): trunx-tools and trunx-dkms, lintian, DKMS ----
if [[ " ${order[*]} " == *" package "* ]] && [ -z "${tools_deb:-}" ]; then
  # trunx-tools from a release build of its own, and trunx-dkms (host.sh).
  build_packages "$work/tools"
  # Both pass lintian without an error (its warnings are shown).
  lintian_failed=0
  for deb in "$tools_deb" "$dkms_deb"; do
    tags=$(lintian "$deb" 2>&1 | grep -E '^[EWX]: ' || true)
    [ -z "$tags" ] || printf '%s\n' "$tags" | sed 's/^/rig: lintian: /'
    if grep -q '^E: ' <<<"$tags"; then
      say "FAIL lintian: errors in $(basename "$deb")"
      lintian_failed=1
    fi
  done
  # (A lintian failure fails the run at its end; the guest still tests the packages.)
  say "packages built: $(basename "$tools_deb") $(basename "$dkms_deb")"
fi
if [[ " ${order[*]} " == *" package "* ]]; then
  # The guest has no compiler and no headers: DKMS builds the module here,
  # from the package's own /usr/src/trunx-<version> and dkms.conf, against
  # the installed headers, in a DKMS tree of the rig's own (and its own
  # signing key), and packs the result as a binaries-only DKMS tarball that
  # the guest's DKMS loads.
  dkms_work=$work/$release/dkms
  kernel_source=/usr/src/linux-headers-$release
  [ -z "$debug" ] || kernel_source=$headers
  dkms_version=$(dpkg-deb -f "$dkms_deb" Version)
  if ! dkms_binaries "$dkms_deb" "$release" "$kernel_source" "$dkms_work"; then
    cat "$dkms_work/build.log"
    say "FAIL dkms build of trunx-dkms's source"
    exit 1
  fi
  say "DKMS built trunx $dkms_version for $release from trunx-dkms"
fi

# ---- the initramfs ----
stage=$work/$release/stage
stage_base "$release"
copy_with_libs "$(command -v ip)" /sbin/ip
copy_with_libs "$(command -v ethtool)" /sbin/ethtool
copy_with_libs /usr/bin/setpriv /sbin/setpriv
copy_with_libs "$console" /bin/trunxctl
copy_with_libs "$(dirname "$(dirname "$console")")/apply/trunxapply" /bin/trunxapply
# trunxreq: one request, its status printed (the console prints none).
gcc -static -O2 -Wall -Wextra -Werror -o "$stage/bin/trunxreq" "$rig/tools/trunxreq.c"
# trunxfuzz: the I/O control driven as a fuzzer would (group fuzz).
gcc -static -O2 -Wall -Wextra -Werror -pthread -o "$stage/bin/trunxfuzz" "$rig/tools/trunxfuzz.c"
stage_modules "$release" "$kernel" "$module" virtio_pci virtio_net bonding 8021q dummy bridge
printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/tmp:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\nuser:x:1000:\n' >"$stage/etc/group"
if [ -n "${dkms_deb:-}" ]; then
  # dpkg and DKMS (a bash script) with the GNU tools they use, kept apart in
  # /usr (the scenarios' PATH stays busybox's). dpkg's database knows the two
  # packages whose files the guest has from this machine, libc6 and dkms, as
  # this machine has them, but without their own dependencies (the guest has
  # their files, not every package they need): dpkg checks trunx-tools' and
  # trunx-dkms's dependencies against them.
  mkdir -p "$stage"/{usr/bin,usr/sbin,usr/lib/dkms,etc/dkms,var/log,var/lib/dkms,packages}
  mkdir -p "$stage"/var/lib/dpkg/{info,updates,triggers,alternatives}
  copy_with_libs /bin/bash /bin/bash
  # Every program of these packages, and (one ldd for all) the libraries
  # they load.
  programs=()
  for program in $(dpkg -L coreutils sed grep findutils tar gzip diffutils mawk dpkg | grep -E '^(/usr)?/s?bin/.'); do
    program=/usr${program#/usr}
    [ -f "$program" ] && [ ! -L "$program" ] || continue
    programs+=("$program")
    cp "$program" "$stage$program"
  done
  { ldd "${programs[@]}" 2>/dev/null || true; } | awk '/=>/ { print $3 } /^\t\/lib/ { print $1 }' | sort -u |
    while read -r lib; do
      [ -f "$lib" ] || continue
      mkdir -p "$stage$(dirname "$lib")"
      cp -L "$lib" "$stage$lib"
    done
  ln -s mawk "$stage/usr/bin/awk"
  cp /usr/sbin/ldconfig "$stage/usr/sbin/ldconfig"
  cp /usr/sbin/dkms "$stage/usr/sbin/dkms"
  cp /usr/lib/dkms/common.postinst "$stage/usr/lib/dkms/"
  cp /etc/dkms/framework.conf "$stage/etc/dkms/"
  : >"$stage/var/lib/dpkg/available"
  for package in libc6 dkms; do
    dpkg-query -s "$package" |
      sed -e '/^Conffiles:/,/^[^ ]/{/^Conffiles:/d;/^ /d}' -e '/^\(Pre-\)\?Depends:/d' -e '/^Recommends:/d' -e '/^Suggests:/d'
    echo
  done >"$stage/var/lib/dpkg/status"
  for package in libc6:amd64 dkms; do
    dpkg -L "$package" | while read -r file; do
      [ ! -e "$stage$file" ] || echo "$file"
    done >"$stage/var/lib/dpkg/info/$package.list"
  done
  cp "$tools_deb" "$dkms_deb" "$dkms_work/trunx-binaries.dkms.tar.gz" "$stage/packages/"
fi
cp "$rig/init" "$stage/init"
cp "$rig/lib.sh" "$stage/lib.sh"
cp "$rig"/scenarios/*.sh "$stage/scenarios/"
chmod +x "$stage/init"
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/$release/initramfs.gz"

# ---- one boot a group ----
# A scenario asks for what only the host can do (a NIC's link, seen from its
# peer's side) with a line "RIG-HOST <monitor command>" on the serial console;
# it goes to QEMU's monitor, whose pipes are GROUP.monitor.in and .out.
relay() {  # LOG MONITOR QEMU-PID
  tail -n +1 -F --pid="$3" "$1" 2>/dev/null | grep -a --line-buffered '^RIG-HOST ' |
    while read -r _ command; do echo "${command%$'\r'}" >"$2.in"; done
}
[ "${lintian_failed:-0}" = 0 ] || failed=1
for g in "${order[@]}"; do
  scen=${groups[$g]}
  log=$work/$release/$g.log
  monitor=$work/$release/$g.monitor
  rm -f "$log" "$monitor.in" "$monitor.out"
  : >"$log"
  group_failed=0
  mkfifo "$monitor.in" "$monitor.out"
  guest_nics
  started=$(date +%s)
  # The debug kernel is slower (KASAN checks every access, lockdep every
  # lock) and must live on after a report, to show every one.
  if [ -n "$debug" ]; then
    limit=$debug_limit memory=1024 append="debug_kernel=1 log_buf_len=8M"
  else
    limit=300 memory=768 append="oops=panic"
  fi
  append="$append fuzz=${TRUNX_FUZZ:-} inject=${TRUNX_INJECT:-}"
  timeout "$limit" qemu-system-x86_64 -nodefaults -machine pc -accel tcg -m "$memory" -smp 1 \
    -kernel "$kernel/boot/vmlinuz-$release" -initrd "$work/$release/initramfs.gz" \
    -append "console=ttyS0 panic=-1 $append quiet scenarios=${scen// /,}" \
    -display none -serial "file:$log" -monitor "pipe:$monitor" -no-reboot "${nics[@]}" &
  qemu=$!
  cat "$monitor.out" >/dev/null &
  drain=$!
  relay "$log" "$monitor" "$qemu" &
  relayed=$!
  set +e
  wait "$qemu"
  rc=$?
  set -e
  kill "$drain" 2>/dev/null || true
  wait "$relayed" "$drain" 2>/dev/null || true
  rm -f "$monitor.in" "$monitor.out"
  say "group $g on $release: boot ended after $(( $(date +%s) - started )) s (qemu status $rc)"
  for s in $scen kernel; do
    line=$(grep -a "^RIG-RESULT $s " "$log" | tr -d '\r' | tail -n 1 || true)
    if [[ $line == "RIG-RESULT $s PASS" ]]; then
      say "PASS $s ($1)"
    else
      say "FAIL $s ($1): ${line:-no result (see $log)}"
      group_failed=1
    fi
  done
  if [ "$group_failed" = 1 ]; then
    failed=1
    grep -a -E "^(RIG|  )" "$log" | tail -n 200 | sed 's/^/  | /'
  fi
done
}

failed=0
for k in "${series[@]}"; do
  case $k in
    6.1|6.12|debug) run_series "$k" ;;
    *) echo "rig.sh: no kernel series $k (6.1, 6.12 or debug)" >&2; exit 2 ;;
  esac
done
[ "$failed" = 0 ] && say "every scenario passed on ${series[*]}" || say "some scenarios failed (logs in $work/<release>/)"
exit "$failed"
