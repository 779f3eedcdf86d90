#!/usr/bin/env bash
# naisvc.exe as the loader sees it: a program of the Windows GUI subsystem
# (2: no console window of its own), whose import table names WCDMI.DLL with
# exactly its 19 entry points, by ordinal and none by name; and naisvc's own
# objects call neither LoadLibrary nor GetProcAddress (the i686 runtime that
# is linked in does, to find an unwinder: the program's imports cannot tell).
#   check-naisvc-pe.sh OBJDUMP NM naisvc.exe OBJECT...
set -euo pipefail
objdump=$1 nm=$2 exe=$3
shift 3
wanted="200 201 202 206 211 251 260 261 303 304 332 334 342 367 368 369 373 380 381"
dump=$("$objdump" -p "$exe")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

subsystem=$(sed -n 's/^Subsystem[[:space:]]*\([0-9a-fA-F]*\).*/\1/p' <<<"$dump")
[ "$subsystem" = 00000002 ] || fail "subsystem '$subsystem', wanted 00000002 (Windows GUI)"

# The import entries of one DLL: the lookup value first. An import by
# ordinal has the value's top bit set and the ordinal in its low 16 bits.
imports_of() { awk -v dll="$1" 'tolower($0) ~ "dll name: " tolower(dll) "$" { on = 1; next }
                                 on && /^[[:space:]]*$/ { exit }
                                 on && !/vma:/ { print }' <<<"$dump"; }
wcdmi=$(imports_of WCDMI.DLL)
[ -n "$wcdmi" ] || fail "WCDMI.DLL is not imported"
ordinals=() names=0
while read -r value _; do
  [ -n "$value" ] || continue
  top=$(( 16#${value:0:1} >= 8 ))
  if [ "$top" -eq 1 ] && { [ ${#value} -eq 8 ] || [ ${#value} -eq 16 ]; }; then
    ordinals+=($(( 16#${value: -4} )))
  else
    names=$((names + 1))
  fi
done <<<"$wcdmi"
got=$(printf '%s\n' "${ordinals[@]}" | sort -n | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$wanted" ] || fail "WCDMI.DLL ordinals '$got', wanted '$wanted'"
[ "$names" -eq 0 ] || fail "$names imports of WCDMI.DLL by name"

# No run-time loading: the DMI library comes in through the import table
# only. (The objects' undefined symbols are read with nm, which also reads
# link-time optimisation objects; that it sees them is checked on Sleep.)
[ "$#" -gt 0 ] || fail "no objects of naisvc given"
undefined=$(for object in "$@"; do "$nm" -u "$object" | sed "s|^|$(basename "$object") |"; done)
grep -qE '[[:space:]](__imp_)?_?Sleep(@4)?$' <<<"$undefined" || fail "no call of Sleep seen in naisvc's objects"
loading=$(grep -E '[[:space:]](__imp_)?_?(LoadLibrary[A-Za-z]*|GetProcAddress)(@[0-9]+)?$' <<<"$undefined" || true)
[ -z "$loading" ] || fail "calls: $(awk '{ print $1, $NF }' <<<"$loading" | tr '\n' ' ')"

[ "$failures" -eq 0 ] || exit 1
echo "subsystem 2; WCDMI.DLL: 19 ordinals, no names; no LoadLibrary or GetProcAddress"
