#!/usr/bin/env bash
# Proves a 32-bit DLL's Basic face from the binary, as nothing 32-bit runs here:
#   check-stdcall.sh OBJDUMP library.dll table
# `table` lists "export target arguments" (windows/pktlib/basic_face.txt).
# Every export named VB... must be in the table and the other way round, and
# its code, up to its first return, must call the target's export address
# and return with `ret N`, N = 4 x arguments (stdcall: the callee removes
# them).
set -euo pipefail
objdump=$1 dll=$2 table=$3
headers=$("$objdump" -p "$dll")
image_base=$(awk '$1 == "ImageBase" {print $2; exit}' <<<"$headers")
# "name address" for every export: the name table's index is the address table's.
exports=$(join -t ' ' \
  <(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/ s/^\t\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' <<<"$headers" | sort -k1,1) \
  <(sed -n 's/^\t\[ *\([0-9]*\)\] +base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA$/\1 \2/p' <<<"$headers" | sort -k1,1) |
  while read -r index name rva; do printf "%s %x\n" "$name" $((0x$image_base + 0x$rva)); done)
address_of() { awk -v n="$1" '$1 == n {print $2}' <<<"$exports"; }

failures=0 checked=0
fail() { echo "$*"; failures=$((failures + 1)); }
listed=$(awk '!/^#/ && NF {print $1}' "$table" | sort)
exported=$(awk '$1 ~ /^VB/ {print $1}' <<<"$exports" | sort)
if [ "$listed" != "$exported" ]; then
  fail "the VB exports differ from $(basename "$table"):"
  diff <(echo "$listed") <(echo "$exported") || true
fi
while read -r wrapper target arguments; do
  case "$wrapper" in '#'* | '') continue ;; esac
  at=$(address_of "$wrapper") to=$(address_of "$target")
  [ -n "$at" ] || { fail "$wrapper: not exported"; continue; }
  [ -n "$to" ] || { fail "$wrapper: its target $target is not exported"; continue; }
  # The wrapper's instructions up to its first return.
  code=$("$objdump" -d --no-show-raw-insn --start-address=0x"$at" --stop-address=$((0x$at + 256)) "$dll" |
    awk -F'\t' '/^ *[0-9a-f]+:\t/ {print $2; if ($2 ~ /^ret/) exit}')
  calls=$(awk -v to="$to" '$1 == "call" && $2 == to {n++} END {print n + 0}' <<<"$code")
  ret=$(awk '$1 ~ /^ret/ {print ($2 == "" ? "$0x0" : $2)}' <<<"$code" | tail -n 1)
  want=$(printf '$0x%x' $((4 * arguments)))
  [ "$calls" -ge 1 ] || fail "$wrapper: does not call $target (0x$to)"
  [ "$ret" = "$want" ] || fail "$wrapper: returns with 'ret ${ret:-none}', want 'ret $want' ($arguments arguments)"
  checked=$((checked + 1))
done <"$table"
[ "$failures" -eq 0 ] || exit 1
echo "$checked Basic exports: each calls its target and returns with ret 4 x its arguments"
