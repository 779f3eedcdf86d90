#!/usr/bin/env bash
# The console's teaming benchmark (release build), SIZE bytes of valid
# statements (default 16 MiB; SIZE=67108864 for 64 MiB), ROUNDS rounds (21: one
# round is easily a tenth off on a shared machine, so the median wants many).
# 1. trunxctl on this machine's kernel, on two paths:
#    - absent: no interface "trunx", as on a machine without the module: each
#      teaming request is one sysfs check and no I/O control;
#    - loaded (as root, where unshare and veth are at hand): in a network and
#      mount namespace of its own, with sysfs mounted again, a veth named
#      trunx: the console takes the loaded module's path (the I/O control
#      alone), each request refused by the veth's driver.
#    Its floor on each path: call_replay making exactly the system calls the
#    console's own code made in that run (recorded by a preload: the private
#    I/O controls with every interface name, the sysfs checks, the reads,
#    seeks and writes, the signal masks; the counts are checked against
#    strace, and what strace sees beyond them is start-up). Console and
#    replay alternate, round after round, both halves of a round on one CPU,
#    and the ratio of their CPU times (user + system) is taken per round: the
#    median and the spread are reported. The goal is at most 1.10x on each
#    path. Beside it, in the same rounds, the console alone: its I/O controls
#    and sysfs checks answered in the process (the recorder's CALL_FAIL), the
#    kernel never asked, over the same replay. And the absent path's cost per
#    teaming request: its one sysfs check.
# 2. The stand-in's cost per request against the kernel's, and statements per
#    second with the stand-in preloaded (module loaded).
# 3. trunxcheck -r lists, request for request, what the console sent.
set -euo pipefail
cd "$(dirname "$0")/.."
gen=${GEN:-../shared/bench/gen_commands.py}
size=${SIZE:-16777216}
rounds=${ROUNDS:-21}
cmake --preset release >/dev/null
cmake --build --preset release --target trunxctl trunxcheck trunxsim trunxsim-state call_replay \
  call_record cpu_run check_e2e_test >/dev/null
rel=build/release
mkdir -p bench/data
file=bench/data/valid-$((size >> 20)).cmd
[ -f "$file" ] || python3 "$gen" --valid "$file" "$size"
work=$(mktemp -d)
namespace=
trap '[ -z "$namespace" ] || kill "$namespace" 2>/dev/null; rm -rf "$work"' EXIT
console=$rel/linux/console/trunxctl
recorder=$PWD/$rel/bench/libcall_record.so
replay=$rel/bench/call_replay

# Statements, not lines: the generator writes one statement a line, beside
# blank and comment lines.
statements=$(grep -cvE '^[[:space:]]*($|#|//)' "$file")

# The loaded path's namespace, held open by a sleeping process; commands
# enter it with nsenter.
paths=(absent)
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v nsenter >/dev/null; then
  ip=$(command -v ip || echo /sbin/ip)
  unshare -n -m --propagation private sh -c "mount -t sysfs sysfs /sys &&
    $ip link add trunx type veth peer name trunx-peer && touch $work/ready && exec sleep 100000" \
    >"$work/namespace.log" 2>&1 &
  namespace=$!
  for _ in $(seq 50); do [ -f "$work/ready" ] || ! kill -0 "$namespace" 2>/dev/null && break; sleep 0.1; done
  if [ -f "$work/ready" ]; then
    paths+=(loaded)
  else
    echo "loaded path: not measured (no namespace with a veth named trunx: $(cat "$work/namespace.log"))"
  fi
else
  echo "loaded path: not measured (it needs root, unshare and nsenter)"
fi
# Runs a command on PATH's side.
on_path() {
  local path=$1
  shift
  if [ "$path" = loaded ]; then nsenter -t "$namespace" -n -m --wd="$PWD" -- "$@"; else "$@"; fi
}

# The halves of a round run on one CPU, the rounds taking the CPUs in turn:
# the virtual CPUs of a shared machine can differ by a fifth in speed for
# seconds at a time, and a pair split across two of them measures that.
cpus=$(nproc)
on_cpu() { taskset -c "$@"; }

# The system calls of the console's own code on each path, recorded on the
# kernel they are timed on, and checked against strace where it is at hand.
declare -A fail=([absent]=absent [loaded]=refused)
for path in "${paths[@]}"; do
  record=$work/$path.record
  on_path "$path" env CALL_RECORD="$record" LD_PRELOAD="$recorder" "$console" <"$file" >/dev/null 2>&1 || true
  read -r calls _ < <($replay "$file" "$record")
  $replay --count "$record" >"$work/$path.counts"
  echo "$path path: $statements statements; the console's code made $calls system calls:" \
    "$(awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }' "$work/$path.counts")"
  if command -v strace >/dev/null; then
    # strace sees the loader's and the C library's own calls too: those are
    # start-up, and told apart here by their arguments.
    on_path "$path" strace -qq -o "$work/$path.trace" "$console" <"$file" >/dev/null 2>&1 || true
    awk '
      /^ioctl\([0-9]+, (SIOCDEVPRIVATE|0x89f8|_IOC\(_IOC_NONE, 0x89, 0xf8)/ { n["ioctl"]++; next }
      /^access\(/ && !/ld\.so\.preload/ { n["access"]++; next }
      /^read\(0,/ { n["read"]++; next }
      /^pread64\(0,/ { n["pread64"]++; next }
      /^lseek\(0,/ { n["lseek"]++; next }
      /^write\([12],/ { n["write"]++; next }
      /^rt_sigprocmask\(/ { n["rt_sigprocmask"]++; next }
      /^[a-z_0-9]+\(/ { other++ }
      END { for (k in n) print k, n[k] > "/dev/stderr"; print other + 0 }' "$work/$path.trace" \
      2>"$work/$path.strace-counts" >"$work/$path.others"
    if ! diff <(sort "$work/$path.counts" | grep -v ' 0$') <(sort "$work/$path.strace-counts") >"$work/diff"; then
      echo "$path path: the recorded calls and strace's differ (recorded <, strace >):" >&2
      cat "$work/diff" >&2
      exit 1
    fi
    echo "  strace counts the same calls; beyond them only $(cat "$work/$path.others") calls of start-up and end"
  fi
done

declare -A ratio_list alone_list
for round in $(seq "$rounds"); do
  cpu=$(((round - 1) % cpus))
  line="  round $round (CPU $cpu):"
  for path in "${paths[@]}"; do
    record=$work/$path.record
    c=$(on_path "$path" taskset -c "$cpu" $rel/bench/cpu_run "$file" "$console")
    f=$(on_path "$path" taskset -c "$cpu" $replay "$file" "$record" | cut -d' ' -f2)
    a=$(on_path "$path" taskset -c "$cpu" $rel/bench/cpu_run "$file" \
      /usr/bin/env CALL_FAIL="${fail[$path]}" LD_PRELOAD="$recorder" "$console")
    r=$(awk -v c="$c" -v f="$f" 'BEGIN { printf "%.4f", c / f }')
    ratio_list[$path]+="$r "
    alone_list[$path]+="$(awk -v a="$a" -v f="$f" 'BEGIN { printf "%.4f", a / f }') "
    line+=$(printf ' %s: trunxctl %.3f s, replay %.3f s, %.3fx, alone %.3f s;' "$path" "$c" "$f" "$r" "$a")
  done
  echo "${line%;}"
done
median() {
  tr ' ' '\n' | grep . | sort -n | awk -v what="$1" '{ r[NR] = $1 } END {
    m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "  %s: median %.3fx, spread %.3fx to %.3fx over %d rounds\n", what, m, r[1], r[NR], NR }'
}
for path in "${paths[@]}"; do
  median "$path path, trunxctl / the replay of its system calls (goal at most 1.10x)" <<<"${ratio_list[$path]}"
  median "$path path, the console alone over the same replay" <<<"${alone_list[$path]}"
done
# What a teaming request costs on the absent path: its one sysfs check, timed
# by replaying those checks alone, beside the whole console per statement.
checks=$(awk '$1 == "access" { print $2 }' "$work/absent.counts")
if [ "${checks:-0}" -gt 0 ]; then
  t=$(on_cpu 0 $replay "$file" "$work/absent.record" a | cut -d' ' -f2)
  c=$(on_cpu 0 $rel/bench/cpu_run "$file" "$console")
  awk -v t="$t" -v n="$checks" -v c="$c" -v s="$statements" 'BEGIN {
    printf "  absent path: a teaming request costs one sysfs check and no I/O control, %.2f us (%d checks in %.3f s CPU); the console %.2f us a statement\n",
      t / n * 1e6, n, t, c / s * 1e6 }'
fi

# The stand-in against the kernel, per request: READ MCAM on an unchanged state.
reads=$work/reads.cmd
for _ in $(seq 20000); do echo "READ MCAM FROM ADAPTER eth0"; done > "$reads"
CALL_RECORD=$work/reads.record LD_PRELOAD=$recorder "$console" <"$reads" >/dev/null 2>&1 || true
$rel/sim/linux/trunxsim-state default "$work/state"
# (On one CPU, as the rounds above.)
with_sim=$(LD_PRELOAD=$PWD/$rel/sim/linux/libtrunxsim.so TRUNXSIM_STATE=$work/state TRUNXSIM_LOG=$work/log \
  on_cpu 0 $rel/bench/cpu_run "$reads" "$console")
bare=$(on_cpu 0 $rel/bench/cpu_run "$reads" "$console")
kernel=$(on_cpu 0 $replay "$reads" "$work/reads.record" i | cut -d' ' -f2)
# What the stand-in costs a request: the run with it, less the run on the
# kernel without the kernel's own part of it.
awk -v s="$with_sim" -v b="$bare" -v k="$kernel" -v n=20000 'BEGIN {
  sim = (s - b + k) / n; ker = k / n
  printf "stand-in: READ MCAM costs %.2f us a request in the stand-in, %.2f us in the kernel: %.2fx\n", sim * 1e6, ker * 1e6, sim / ker }'

small=$work/small.cmd
head -c 1048576 "$file" | sed '$d' > "$small"
$rel/sim/linux/trunxsim-state default "$work/state"
: > "$work/log"
t=$(LD_PRELOAD=$PWD/$rel/sim/linux/libtrunxsim.so TRUNXSIM_STATE=$work/state TRUNXSIM_LOG=$work/log \
  $rel/bench/cpu_run "$small" "$console")
awk -v n="$(grep -cvE '^[[:space:]]*($|#|//)' "$small")" -v t="$t" 'BEGIN {
  printf "with the stand-in: %d statements in %.3f s CPU, %.0f statements/s\n", n, t, n / t }'

# trunxcheck -r lists, request for request, what the console sent for the file.
if TRUNX_AGREE_FILE=$PWD/$file $rel/tests/linux/check/check_e2e_test \
     --gtest_filter='*RequestListingIsWhatTheConsoleSends' >"$work/agree" 2>&1; then
  echo "trunxcheck -r agrees with the console's requests on $file"
else
  echo "trunxcheck -r DISAGREES with the console on $file:"; grep -E 'Failure|lists|Which is' "$work/agree"
  exit 1
fi
