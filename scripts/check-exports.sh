#!/usr/bin/env bash
# Checks that a DLL exports exactly the names of its .def file, undecorated:
#   check-exports.sh OBJDUMP library.dll exports.def
set -euo pipefail
objdump=$1 dll=$2 def=$3
expected=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | sed 's/;.*//' | awk 'NF {print $1}' | sort)
actual=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exports of $dll differ from $def:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) exports, as listed in $(basename "$def")"
