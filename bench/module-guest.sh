# The module benchmarks inside the test guest (busybox sh, with the rig's
# lib.sh): run by the rig's /init as the scenario "bench", with the rounds
# from the kernel command line (bench_rounds, bench_pairs, bench_batch,
# bench_runs, bench_console, bench_commits, bench_commit_pairs). Prints the
# results block between BENCH-BEGIN and BENCH-END.
rounds=${bench_rounds:-15}
pairs=${bench_pairs:-2001}
batch=${bench_batch:-200}
runs=${bench_runs:-200}
console_rounds=${bench_console:-5}
commits=${bench_commits:-21}
commit_pairs=${bench_commit_pairs:-401}
dir=/tmp/bench
mkdir -p "$dir"

check "modprobe trunx" modprobe trunx
check "the interface trunx" loaded

# The same team three ways: 802.3ad bond team1 (miimon 100, as the module
# makes it) of eth0 and eth1, VLAN 10 with priority 3 and VLAN 20 with
# priority 5 on it, every skb priority mapped to the VLAN's priority.
cat >"$dir/make.cmd" <<'EOF'
CREATE AGGREGATOR team1
USE ADAPTER eth0
USE ADAPTER eth1
ATTACH ADAPTER eth0 TO team1
ATTACH ADAPTER eth1 TO team1
SET ATTRIBUTE MODE OF AGGREGATOR team1 TO 802.3AD WITH VLAN
CREATE VADAPTER v10
SET ATTRIBUTE VLAN OF VADAPTER v10 TO 10
SET ATTRIBUTE PRIORITY OF VADAPTER v10 TO 3
ATTACH VADAPTER v10 TO team1
CREATE VADAPTER v20
SET ATTRIBUTE VLAN OF VADAPTER v20 TO 20
SET ATTRIBUTE PRIORITY OF VADAPTER v20 TO 5
ATTACH VADAPTER v20 TO team1
COMMIT team1
EOF
cat >"$dir/remove.cmd" <<'EOF'
DELETE AGGREGATOR team1
DELETE VADAPTER v10
DELETE VADAPTER v20
DELETE ADAPTER eth0
DELETE ADAPTER eth1
EOF
qos() {
  i=0
  map=
  while [ $i -le 15 ]; do map="$map $i:$1"; i=$((i + 1)); done
  echo "egress-qos-map$map"
}
# Bonding takes no port that is up: the ports go down first, as COMMIT does
# them, and come back up after, as DELETE AGGREGATOR brings them.
cat >"$dir/make.ip" <<EOF
link set eth0 down
link set eth1 down
link add team1 type bond mode 802.3ad miimon 100
link set eth0 master team1
link set eth1 master team1
link set team1 up
link add link team1 name v10 type vlan id 10 $(qos 3)
link set v10 up
link add link team1 name v20 type vlan id 20 $(qos 5)
link set v20 up
EOF
cat >"$dir/remove.ip" <<'EOF'
link del v10
link del v20
link del team1
link set eth0 up
link set eth1 up
EOF
cat >"$dir/session.cmd" <<'EOF'
CONNECT TRUNX
STATUS
STATUS AGGREGATOR team1
STATUS ADAPTER eth0
STATUS VADAPTER v10
BYE
EOF

# The console on /bench/long.cmd against the replay of exactly the system
# calls its code made, each run on a module just loaded (the same table, so
# the same answers), the order of the two flipped every round. The replay
# times its loop alone; the console's time is its whole process, start-up
# included, which in this guest is tens of ms: the console's start-up on
# empty input, timed in the same round, is also taken off, and both ratios
# are shown.
fresh_module() { rmmod trunx && modprobe trunx || fail "reloading the module"; }
console_bench() {
  local long=/bench/long.cmd record=$dir/console.record round c f s ratios= net=
  fresh_module
  rm -f "$record"
  CALL_RECORD=$record LD_PRELOAD=/lib/libcall_record.so trunxctl <"$long" >/dev/null 2>&1
  /bin/call_replay --count "$record" >"$dir/console.counts" || { fail "the console's calls were not recorded"; return; }
  round=0
  while [ $round -le "$console_rounds" ]; do  # round 0 warms both, uncounted
    if [ $((round % 2)) = 0 ]; then
      fresh_module; c=$(/bin/cpu_run "$long" /bin/trunxctl)
      fresh_module; f=$(/bin/call_replay "$long" "$record" | cut -d' ' -f2)
    else
      fresh_module; f=$(/bin/call_replay "$long" "$record" | cut -d' ' -f2)
      fresh_module; c=$(/bin/cpu_run "$long" /bin/trunxctl)
    fi
    s=$(/bin/cpu_run /dev/null /bin/trunxctl)
    [ -n "$c" ] && [ -n "$f" ] && [ -n "$s" ] || { fail "a console benchmark run"; return; }
    if [ $round != 0 ]; then
      ratios="$ratios $(awk -v c="$c" -v f="$f" 'BEGIN { printf "%.4f", c / f }')"
      net="$net $(awk -v c="$c" -v f="$f" -v s="$s" 'BEGIN { printf "%.4f", (c - s) / f }')"
    fi
    round=$((round + 1))
  done
  echo "BENCH console on $(grep -cvE '^[[:space:]]*($|#|//)' "$long") statements, module loaded, against the replay of its system calls:"
  echo "BENCH   the calls: $(awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }' "$dir/console.counts")"
  echo "BENCH   replay $f s CPU, trunxctl $c s, its start-up on empty input $s s (the last round)"
  for kind in whole net; do
    if [ $kind = whole ]; then set -- $ratios; what="trunxctl / replay, CPU time"; else set -- $net; what="the same, start-up taken off"; fi
    printf '%s\n' "$@" | sort -n | awk -v what="$what" '{ r[NR] = $1 } END {
      m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "BENCH   %s: median %.3fx, spread %.3fx to %.3fx over %d rounds  [target <= 1.10: %s]\n",
        what, m, r[1], r[NR], NR, m <= 1.10 ? "met" : "NOT MET" }'
  done
}

echo "BENCH-BEGIN"
# (A count of 0 leaves that benchmark out.)
[ "$rounds" -eq 0 ] || /bin/module_bench team "$rounds" "$dir" /bin/trunxctl || fail "the team benchmark"
# COMMIT against the rtnetlink batch it stands for, then an unchanged COMMIT
# against the list query; it makes and removes the same team itself.
[ "$commits" -eq 0 ] && [ "$commit_pairs" -eq 0 ] ||
  /bin/commit_bench "$commits" "$batch" "$commit_pairs" || fail "the COMMIT benchmark"
# The query is timed with the team in the table (the list holds a name).
trunxctl "$dir/make.cmd" >/dev/null 2>&1 || fail "making the team for the query benchmark"
[ "$pairs" -eq 0 ] || /bin/module_bench query "$batch" "$pairs" || fail "the query benchmark"
[ "$runs" -eq 0 ] || /bin/module_bench startup "$runs" /bin/trunxctl /bin/true-floor "$dir/session.cmd" ||
  fail "the start-up benchmark"
trunxctl "$dir/remove.cmd" >/dev/null 2>&1 || fail "removing the team"
[ "$console_rounds" -eq 0 ] || console_bench
echo "BENCH-END"
check "rmmod trunx" rmmod trunx
