#!/usr/bin/env bash
# The packages on a real Debian 12 system with systemd, under QEMU (TCG):
# trunx-tools and trunx-dkms installed with dpkg as an administrator does,
# and the boot service trunx.service checked across reboots.
#
#   tests/module/debian-guest.sh [-k 6.1|6.12]
#
# Builds what it needs in its work directory (build/debian-guest, or
# TRUNX_GUEST_WORK): both packages from a release build of its own, and the
# module as DKMS builds it from trunx-dkms's source against this machine's
# headers of the kernel, packed as a binaries-only DKMS tarball (the guest
# has DKMS but no headers, so its DKMS builds nothing; rig.sh's group
# package does the same). The system itself comes from
# tests/module/debian-image.sh: mmdebstrap's minbase with systemd, Debian's
# own kernel of the series (6.1 by default) and its modules, an ext4 disk
# made once a machine and cached; each run boots a copy of it, kept between
# the run's boots (work/RELEASE/disk.raw).
#
# Each boot is one QEMU (one CPU, 1 GB, four virtio NICs wired back to back
# in pairs as in the rig, named eth0 to eth3 by net.ifnames=0, the classic
# names an administrator may keep). The steps of a boot come on a second
# disk, a tar archive that the image's trunx-guest.service unpacks and runs
# once the boot has finished (tests/module/guest/boot.sh); its scenarios
# (tests/module/guest/scenarios/) print the rig's RIG-RESULT lines on the
# second serial port (work/RELEASE/bootN.log; the console, the first port,
# is bootN.console.log). The guest ends each boot itself, with `systemctl
# reboot` (QEMU ends there: -no-reboot, and the next boot starts the same
# disk) or `systemctl poweroff`:
#   boot 1  install: dpkg -i trunx-dkms (DKMS loads the host's build), then
#           trunx-tools (its postinst enables and starts trunx.service);
#           /etc/trunx/trunx.conf (team1: eth0 and eth1, 802.3AD WITH VLAN,
#           VLANs v12 and v13, committed) and systemd-networkd's address for
#           v12 put in place; reboot
#   boot 2  applied: the service made the team at boot; networkd: v12 has
#           its address; reboot
#   boot 3  applied again; reload (a VLAN more, only it made), broken (a
#           syntax error: the reload fails, nothing changes), stop (the teams
#           stay); poweroff
# A boot may take 300 s (TRUNX_GUEST_LIMIT). Prints each phase's time. Exit
# status 0 when every scenario of every boot passed and the kernel reported
# nothing.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
top=$(cd "$(dirname "$0")/../.." && pwd)
here=$top/tests/module
work=${TRUNX_GUEST_WORK:-$top/build/debian-guest}
limit=${TRUNX_GUEST_LIMIT:-300}
series=6.1
while getopts k: opt; do
  case $opt in
    k) series=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# = 0 ] || { echo "usage: debian-guest.sh [-k 6.1|6.12]" >&2; exit 2; }
case $series in
  6.1|6.12) ;;
  *) echo "debian-guest.sh: no kernel series $series (6.1 or 6.12)" >&2; exit 2 ;;
esac

say() { echo "debian-guest: $*"; }
source "$here/host.sh"
times=()
phase_started=$(date +%s)
phase_done() {  # NAME
  local now
  now=$(date +%s)
  times+=("$1: $((now - phase_started)) s")
  say "$1: $((now - phase_started)) s"
  phase_started=$now
}

release=$(headers_release "$series")
[ -n "$release" ] || { say "FAIL no linux-headers-$series.*-amd64 installed (scripts/setup.sh)"; exit 1; }
run=$work/$release
mkdir -p "$run"

# ---- the packages, and the module as DKMS builds it here ----
build_packages "$work/tools"
say "packages built: $(basename "$tools_deb") $(basename "$dkms_deb")"
if ! dkms_binaries "$dkms_deb" "$release" "/usr/src/linux-headers-$release" "$run/dkms"; then
  cat "$run/dkms/build.log"
  say "FAIL dkms build of trunx-dkms's source"
  exit 1
fi
phase_done "packages and DKMS build"

# ---- the system: made once a machine, a copy of it booted ----
image=$(bash "$here/debian-image.sh" "$release")
say "image: $image (made in $(cat "$image/seconds") s)"
flock -s "$(dirname "$image")/lock" cp --sparse=always "$image/disk.raw" "$run/disk.raw"
phase_done "image"

# ---- the boots ----
failed=0
boot() {  # N END SCENARIO...
  local n=$1 end=$2 payload=$run/payload-$1 log=$run/boot$1.log started rc line s
  shift 2
  rm -rf "$payload"
  mkdir -p "$payload/scenarios"
  cp "$here/guest/boot.sh" "$here/guest/guest-lib.sh" "$here/guest/team.conf" "$here/guest/v12.network" \
    "$here/lib.sh" "$payload/"
  cp "$here"/guest/scenarios/*.sh "$payload/scenarios/"
  if [ "$n" = 1 ]; then
    mkdir "$payload/packages"
    cp "$tools_deb" "$dkms_deb" "$run/dkms/trunx-binaries.dkms.tar.gz" "$payload/packages/"
  fi
  echo "$*" >"$payload/scenarios.list"
  echo "$end" >"$payload/end"
  tar -cf "$run/payload-$n.tar" -C "$payload" .
  rm -f "$log" "$run/boot$n.console.log"
  guest_nics
  started=$(date +%s)
  set +e
  timeout "$limit" qemu-system-x86_64 -nodefaults -machine pc -accel tcg -m 1024 -smp 1 \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.gz" \
    -append "root=/dev/vda rw console=ttyS0 net.ifnames=0 panic=-1 oops=panic" \
    -drive "file=$run/disk.raw,format=raw,if=virtio" \
    -drive "file=$run/payload-$n.tar,format=raw,if=virtio,readonly=on" \
    -display none -serial "file:$run/boot$n.console.log" -serial "file:$log" -no-reboot "${nics[@]}"
  rc=$?
  set -e
  say "boot $n: ended after $(( $(date +%s) - started )) s (qemu status $rc)"
  [ -f "$log" ] || : >"$log"
  local boot_failed=0
  for s in "$@" kernel; do
    line=$(grep -a "^RIG-RESULT $s " "$log" | tr -d '\r' | tail -n 1 || true)
    if [[ $line == "RIG-RESULT $s PASS" ]]; then
      say "PASS $s (boot $n)"
    else
      say "FAIL $s (boot $n): ${line:-no result (see $log)}"
      boot_failed=1
    fi
  done
  line=$(grep -a '^GUEST-END ' "$log" | tr -d '\r' | tail -n 1 || true)
  if [ "$line" != "GUEST-END $end" ] || [ "$rc" != 0 ]; then
    say "FAIL boot $n did not end with $end (${line:-no end line}, qemu status $rc; console: $run/boot$n.console.log)"
    boot_failed=1
  fi
  if [ "$boot_failed" = 1 ]; then
    failed=1
    grep -a -E "^(RIG|GUEST|  )" "$log" | tr -d '\r' | tail -n 200 | sed 's/^/  | /'
    [ -s "$log" ] || tail -n 40 "$run/boot$n.console.log" | tr -d '\r' | sed 's/^/  console | /'
  fi
  phase_done "boot $n"
  return "$boot_failed"
}

boot 1 reboot install &&
  boot 2 reboot applied networkd &&
  boot 3 poweroff applied reload broken stop || true

say "times ($release):"
printf '  %s\n' "${times[@]}"
[ "$failed" = 0 ] && say "every scenario passed on $release" || say "some scenarios failed (logs in $run/)"
exit "$failed"
