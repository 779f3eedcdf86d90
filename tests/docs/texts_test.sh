#!/usr/bin/env bash
# What docs/language.md shows of the console's output is what the built
# console prints: the HELP text and the attribute listings, quoted after the
# lines named below, and the first session, run against the stand-in module
# on its default state (the lines after "TRUNX> " are typed, the others are
# the output; the command line and the banner come first).
#   texts_test.sh TRUNXCTL LIBTRUNXSIM TRUNXSIM_STATE_TOOL SOURCE_DIR WORK_DIR
set -uo pipefail
trunxctl=${1:?} libtrunxsim=${2:?} state_tool=${3:?} source_dir=${4:?} work=${5:?}
doc=$source_dir/docs/language.md
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export ASAN_OPTIONS=verify_asan_link_order=0

# The fenced block that follows the first line equal to $1.
block_after() {
  awk -v marker="$1" '
    !found && $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$doc"
}

# marker line | input
cases=(
  "HELP prints this text exactly:|HELP"
  "Prints the aggregator attribute listing:|SHOW ATTRIBUTES OF AGGREGATOR"
  "Prints the virtual adapter attribute listing, in the console's own words:|SHOW ATTRIBUTES OF VADAPTER"
)
for c in "${cases[@]}"; do
  marker=${c%%|*} input=${c#*|}
  # A final "." keeps the trailing empty lines that $(...) would drop.
  expected=$(block_after "$marker"; echo .)
  [ "$expected" != "." ] || { fail "no text after \"$marker\""; continue; }
  actual=$(printf '%s\n' "$input" | "$trunxctl"; echo .)
  [ "$actual" == "$expected" ] || fail "$input prints something else than the document shows:
$(diff <(echo "${expected%.}") <(echo "${actual%.}"))"
done

# The first session.
session=$(block_after "adapters eth0 to eth3:")
[ "$(sed -n 2p <<<"$session")" == "TRUNX Ver. 0.0.1" ] || fail "the session does not start with the banner"
typed=$(tail -n +3 <<<"$session" | sed -n 's/^TRUNX> //p')
shown=$(tail -n +3 <<<"$session" | grep -v '^TRUNX> ')
[ "$(wc -l <<<"$typed")" -ge 10 ] || fail "the session has too few statements"
rm -rf "$work" && mkdir -p "$work"
"$state_tool" default "$work/state"
actual=$(LD_PRELOAD=$libtrunxsim TRUNXSIM_STATE=$work/state "$trunxctl" <<<"$typed"; echo .)
[ "$actual" == "$shown"$'\n.' ] || fail "the first session prints something else:
$(diff <(echo "$shown") <(echo "${actual%.}"))"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "${#cases[@]} texts and the first session checked"
