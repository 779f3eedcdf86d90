#!/usr/bin/env bash
# WCDMI.DLL exports the 19 entry points naisvc resolves, by ordinal only:
# exactly these ordinals, and no names.
#   check-ordinals.sh OBJDUMP WCDMI.DLL
set -euo pipefail
objdump=$1 dll=$2
wanted="200 201 202 206 211 251 260 261 303 304 332 334 342 367 368 369 373 380 381"
dump=$("$objdump" -p "$dll")
got=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p' | tr '\n' ' ' | sed 's/ $//')
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | tail -n +2 | grep -c '\[' || true)
[ "$got" = "$wanted" ] || { echo "ordinals: '$got', wanted '$wanted'"; exit 1; }
[ "$names" -eq 0 ] || { echo "$names exports carry a name"; exit 1; }
echo "19 ordinals, no names"
