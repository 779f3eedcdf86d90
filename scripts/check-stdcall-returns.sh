#!/usr/bin/env bash
# Checks, from the binary, that each export of a 32-bit DLL removes its own
# arguments: every return of the code the export points at is `ret N`.
#   check-stdcall-returns.sh OBJDUMP library.dll N name...
set -euo pipefail
objdump=$1 dll=$2 bytes=$3
shift 3
headers=$("$objdump" -p "$dll")
base=$(awk '$1 == "ImageBase" {print $2}' <<<"$headers")
status=0
for name in "$@"; do
  index=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
          awk -v n="$name" '$NF == n {gsub(/[^0-9]/, "", $2); print $2}')
  rva=$(sed -n '/Export Address Table -- Ordinal Base/,/^$/p' <<<"$headers" |
        awk -v i="$index" '($1 == "[" && $2 == i "]") || $1 == "[" i "]" {print $(NF-2); exit}')
  if [ -z "$index" ] || [ -z "$rva" ]; then
    echo "$name: not exported by $dll"
    status=1
    continue
  fi
  start=$(printf '0x%x' $((0x$base + 0x$rva)))
  # The function's instructions: from its first byte to the next symbol.
  stop=$(printf '0x%x' $((start + 0x10000)))
  listing=$("$objdump" -d --no-show-raw-insn --start-address="$start" --stop-address="$stop" "$dll")
  body=$(awk '/^[0-9a-f]+ <.*>:$/ {seen++; next} seen == 1 {print} seen > 1 {exit}' <<<"$listing")
  returns=$(grep -E '\s(ret|retl|lret)\b' <<<"$body" | awk '{print $2, $3}' | sort -u)
  expected=$(printf 'ret $0x%x' "$bytes")
  if [ "$returns" != "$expected" ]; then
    echo "$name: returns with '${returns//$'\n'/, }', expected '$expected'"
    status=1
  else
    echo "$name: $expected"
  fi
done
exit $status
