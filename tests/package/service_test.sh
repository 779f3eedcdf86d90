#!/usr/bin/env bash
# trunx-tools' boot service, example configuration and maintainer scripts
# (cmake/debian/), as the package ships them:
# - the maintainer scripts are what dh_installsystemd --no-stop-on-upgrade
#   and dh_installdeb of the installed debhelper make for trunx.service;
# - systemd-analyze verify finds nothing wrong in the unit, which runs before
#   network-pre.target, loads the module, applies the file on start and on
#   reload, and stops nothing;
# - the example configuration sends nothing as shipped, and its example,
#   uncommented, is what the checker and trunxapply accept.
#   service_test.sh SOURCE_DIR WORK_DIR TRUNXCHECK TRUNXAPPLY LIBTRUNXSIM TRUNXSIM_STATE_TOOL
set -uo pipefail
source_dir=${1:?} work=${2:?} trunxcheck=${3:?} trunxapply=${4:?} libtrunxsim=${5:?} state_tool=${6:?}
source "$source_dir/tests/package/check.sh"
debian=$source_dir/cmake/debian
unit=$debian/trunx.service
rm -rf "$work"
mkdir -p "$work"

# The maintainer scripts against debhelper's own, made anew (the version in
# its "Automatically added by" lines aside).
if command -v dh_installsystemd >/dev/null; then
  dh=$work/dh
  mkdir -p "$dh/debian/trunx-tools/lib/systemd/system"
  printf '%s\n' "Source: trunx-tools" "Maintainer: Trunx Package Test <package-test@trunx.test>" \
    "Build-Depends: debhelper-compat (= 13)" "" "Package: trunx-tools" "Architecture: any" \
    "Description: test" " test" >"$dh/debian/control"
  cp "$unit" "$dh/debian/trunx-tools/lib/systemd/system/"
  if (cd "$dh" && dh_installsystemd -ptrunx-tools --no-stop-on-upgrade && dh_installdeb -ptrunx-tools) \
       >"$work/dh.log" 2>&1; then
    unversioned() { sed 's|^\(# Automatically added by dh_[a-z]*\)/.*|\1|' "$1"; }
    for script in postinst prerm postrm; do
      diff <(unversioned "$dh/debian/trunx-tools/DEBIAN/$script") <(unversioned "$debian/$script") >"$work/$script.diff" ||
        fail "cmake/debian/$script is not what dh_installsystemd makes:
$(cat "$work/$script.diff")"
    done
    expect_eq "dh_installsystemd's substvars (Depends it adds)" "" \
      "$(cat "$dh/debian/trunx-tools.substvars" 2>/dev/null)"
  else
    cat "$work/dh.log"
    fail "dh_installsystemd"
  fi
else
  fail "no debhelper (scripts/setup.sh installs it)"
fi
for script in postinst prerm postrm; do
  [ -x "$debian/$script" ] || fail "cmake/debian/$script is not executable"
  sh -n "$debian/$script" || fail "cmake/debian/$script: not valid sh"
done
# Stopping never removes a team: no ExecStop in the unit, and no script
# unloads the module or calls the console.
for script in postinst prerm postrm; do
  grep -Eq 'rmmod|modprobe -r|trunxctl|trunxapply' "$debian/$script" && fail "$script touches the module or its teams"
done
expect_eq "conffiles" "/etc/trunx/trunx.conf" "$(cat "$debian/conffiles")"

# The unit: systemd's own check (the programs it runs need not be installed
# here: only their absence may be reported).
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  cp "$unit" "$work/unit/"
  systemd-analyze verify --man=no "$work/unit/trunx.service" >"$work/verify.log" 2>&1
  expect_eq "systemd-analyze verify" "" \
    "$(grep -v 'Command /[a-z/]* is not executable: No such file or directory$' "$work/verify.log")"
else
  fail "no systemd-analyze"
fi
key() { sed -n "s/^$1=//p" "$unit" | tr '\n' '|' | sed 's/|$//'; }
expect_eq "Type" "oneshot" "$(key Type)"
expect_eq "RemainAfterExit" "yes" "$(key RemainAfterExit)"
expect_eq "DefaultDependencies" "no" "$(key DefaultDependencies)"
expect_eq "Before" "network-pre.target shutdown.target" "$(key Before)"
expect_eq "Wants" "network-pre.target systemd-udevd.service" "$(key Wants)"
expect_eq "After" "systemd-udev-trigger.service systemd-modules-load.service local-fs.target" "$(key After)"
expect_eq "ConditionPathExists" "/etc/trunx/trunx.conf" "$(key ConditionPathExists)"
expect_eq "ExecStartPre" "-/bin/udevadm settle|/sbin/modprobe trunx" "$(key ExecStartPre)"
expect_eq "ExecStart" "/usr/sbin/trunxapply /etc/trunx/trunx.conf" "$(key ExecStart)"
expect_eq "ExecReload" "/usr/sbin/trunxapply /etc/trunx/trunx.conf" "$(key ExecReload)"
expect_eq "ExecStop" "" "$(key 'ExecStop\(Post\)\?')"
expect_eq "CapabilityBoundingSet" "CAP_NET_ADMIN CAP_SYS_MODULE" "$(key CapabilityBoundingSet)"
expect_eq "WantedBy" "multi-user.target" "$(key WantedBy)"

# The example configuration: as shipped, nothing but the end of the input.
conf=$debian/trunx.conf
status=0
out=$("$trunxcheck" -r "$conf" 2>&1) || status=$?
expect_eq "trunxcheck of the shipped file: status" 0 "$status"
expect_eq "trunxcheck of the shipped file: requests" "$conf:$(wc -l <"$conf"): RELEASE (the end of the input)" "$out"
# Its example, uncommented.
sed -n 's/^#\([A-Z][A-Z]* \)/\1/p' "$conf" >"$work/example.conf"
status=0
out=$("$trunxcheck" -r "$work/example.conf" 2>&1) || status=$?
expect_eq "trunxcheck of the example: status" 0 "$status"
expect_eq "the example's requests" "CREATE_AGGREGATOR name=team1
USE_ADAPTER name=eth0
USE_ADAPTER name=eth1
ATTACH_ADAPTER name=eth0 aggr=team1
ATTACH_ADAPTER name=eth1 aggr=team1
CREATE_VADAPTER name=v12
SET_VADAPTER name=v12 attr=VLAN value=12
ATTACH_VADAPTER name=v12 aggr=team1
SET_MODE aggr=team1 mode=802.3AD vlan=1
COMMIT aggr=team1
RELEASE (the end of the input)" "$(sed 's/^[^:]*:[0-9]*: //' <<<"$out")"

# trunxapply against the stand-in module, as the service runs it: the shipped
# file changes nothing, the example makes its team, and a second run sends
# nothing.
export ASAN_OPTIONS=verify_asan_link_order=0
"$state_tool" default "$work/state"
sim=(env LD_PRELOAD="$libtrunxsim" TRUNXSIM_STATE="$work/state")
for run in "shipped|$conf" "example|$work/example.conf" "example again|$work/example.conf"; do
  name=${run%%|*} file=${run#*|}
  status=0
  out=$("${sim[@]}" "$trunxapply" "$file" 2>"$work/err") || status=$?
  expect_eq "trunxapply, $name: status" 0 "$status"
  expect_eq "trunxapply, $name: errors" "" "$(cat "$work/err")"
  case $name in
    example) grep -qx 'COMMIT aggr=team1' <<<"$out" || fail "trunxapply, example: no COMMIT of team1: $out" ;;
    *) expect_eq "trunxapply, $name: requests" "" "$out" ;;
  esac
done
grep -q '^aggregator team1 ' "$work/state" || fail "the stand-in has no team1 after the example"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "trunx.service, its maintainer scripts and /etc/trunx/trunx.conf checked"
