#!/usr/bin/env bash
# Replays fuzz inputs against the whole console: the developer build (ASan +
# UBSan) with the stand-in module and driver preloaded. Each input must end by
# itself within 10 s with one of the console's statuses (0, 1, 2, 255) and no
# sanitizer report.
#   bash scripts/fuzz-replay.sh console|execute DIR...
# console: each input is the console's standard input. execute: each input is
# cut at its record separators (0x1e) into the files f0..f9, and the console
# runs f0 as its command file from their directory.
# Run as root, the console runs as nobody, whose login shell runs no "!" line;
# otherwise inputs holding a "!" are skipped, so that no fuzzed shell line runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: fuzz-replay.sh console|execute DIR...}
shift
case "$kind" in console|execute) ;; *) echo "fuzz-replay.sh: console or execute" >&2; exit 2 ;; esac

# TRUNX_REPLAY_BUILD names a build tree to take the console from as it is
# (the test suite's own); otherwise the developer build is brought up to date.
build=${TRUNX_REPLAY_BUILD:-}
if [ -z "$build" ]; then
  build=$top/build/dev
  (cd "$top" && cmake --preset dev >/dev/null &&
     cmake --build --preset dev --target trunxctl trunxsim trunxsim-state >/dev/null) || {
    echo "fuzz-replay.sh: cannot build the console" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# A copy that any user can reach, wherever the build tree lives.
cp "$build/linux/console/trunxctl" "$build/sim/linux/libtrunxsim.so" "$work/"
"$build/sim/linux/trunxsim-state" default "$work/state"
: > "$work/log"
chmod 666 "$work/state" "$work/log"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

export LD_PRELOAD=$work/libtrunxsim.so TRUNXSIM_STATE=$work/state TRUNXSIM_LOG=$work/log
# Sanitizer reports get statuses of their own, apart from the console's.
export ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86:detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:exitcode=87

count=0 failed=0 skipped=0
for dir in "$@"; do
  [ -d "$dir" ] || continue
  for input in "$dir"/*; do
    [ -f "$input" ] || continue
    input=$(realpath "$input")
    if [ ${#as_user[@]} -eq 0 ] && grep -q '!' "$input"; then
      skipped=$((skipped + 1)); continue
    fi
    count=$((count + 1))
    run=$work/run
    rm -rf "$run"; mkdir -m 777 "$run"
    set +e
    if [ "$kind" = console ]; then
      (cd "$run" && timeout -k 2 10 "${as_user[@]}" "$work/trunxctl" < "$input" > "$work/out" 2>&1)
    else
      # Split at 0x1e into f0..f9 (f9 takes the rest), writable by the console.
      perl -e 'local $/; my @part = split /\x1e/, <STDIN> // "", 10;
        for my $i (0 .. 9) { open my $f, ">", "$ARGV[0]/f$i" or die; print $f $part[$i] // ""; }' \
        "$run" < "$input"
      chmod 666 "$run"/f*
      (cd "$run" && timeout -k 2 10 "${as_user[@]}" "$work/trunxctl" f0 < /dev/null > "$work/out" 2>&1)
    fi
    status=$?
    set -e
    case $status in
      0|1|2|255) ;;
      *) failed=$((failed + 1))
         echo "fuzz-replay.sh: $input: status $status$([ $status -ge 124 ] && [ $status -le 137 ] && echo ' (hang)')" >&2
         tail -n 20 "$work/out" >&2 ;;
    esac
  done
done
echo "replay $kind: $count inputs, $failed failed$([ $skipped -gt 0 ] && echo ", $skipped with '!' skipped")" >&2
[ $failed -eq 0 ]
