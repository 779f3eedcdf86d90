#!/usr/bin/env bash
# The installed SDK folder as a Windows C developer meets it (CMakeLists.txt
# beside this file registers each step as a test):
#   sdk-check.sh install CMAKE BUILD PREFIX
#       lays the SDK out afresh in PREFIX (cmake --install)
#   sdk-check.sh files PREFIX FILE...
#       PREFIX holds exactly these files, nothing more (no stand-in, no test)
#   sdk-check.sh imports PREFIX CC OBJDUMP WORK
#       each DLL's .def names exactly the DLL's exports (once any @N is taken
#       off); a C program that calls every one of them through the installed
#       headers links against the installed import libraries alone, and
#       imports each under its undecorated name from its DLL
#   sdk-check.sh example PREFIX CC SOURCE RUN_DIR [FILE...]
#       builds the example with only -I PREFIX/include -L PREFIX/lib, as C89
#       and C99, warnings as errors, into RUN_DIR beside the SDK's ZARNPKT.dll
#       and the FILEs (the protocol driver's .SYS files, which the library
#       looks for beside itself)
#   sdk-check.sh zip CMAKE CPACK BUILD WORK PREFIX OBJDUMP ARCHITECTURE
#       `cpack -G ZIP` in BUILD makes one zip, named for ARCHITECTURE, that
#       holds the installed SDK's files under one top directory, its DLLs
#       (stripped) exporting exactly what their .def names
#   sdk-check.sh nine-x PREFIX CC SOURCE WORK WINE_RUN WINE_PREFIX
#       builds SOURCE against the SDK's ZARNu and runs it under Wine (an NT
#       system): IsTorvinNIC9X answers 0 for another identifier, and its port
#       scan for one of the maker's ends the process with
#       STATUS_PRIVILEGED_INSTRUCTION (0xC0000096; exit status 0x96 here)
#   sdk-check.sh default-version WINE_RUN WINE_PREFIX EXAMPLE
#       a copy of the built example under a name that has no Version of its
#       own sees Wine's default Windows version, on which the registry walk
#       ends at once with 120 and no adapter opens (exit status 1)
set -euo pipefail
step=${1:?usage: sdk-check.sh install|files|imports|example|zip|nine-x|default-version ...}
shift

# The names a .def exports, in order, with any @N taken off.
def_names() { sed -n '/^EXPORTS/,$p' "$1" | tail -n +2 | sed 's/;.*//' | awk 'NF {print $1}' | sed 's/@[0-9]*$//'; }
# The names a PE file exports, or imports from one DLL.
exports_of() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}'; }
imports_of() {
  "$objdump" -p "$1" | awk -v dll="$2" '/DLL Name:/ {on = ($3 == dll); next} on && /^\t[0-9a-f]+\t/ {print $NF} /^$/ && on {on = 0}'
}

case "$step" in
  install)
    cmake=$1 build=$2 prefix=$3
    rm -rf "$prefix"
    "$cmake" --install "$build" --prefix "$prefix" >/dev/null
    echo "installed $build into $prefix"
    ;;
  files)
    prefix=$1
    shift
    expected=$(printf '%s\n' "$@" | sort)
    actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
    if [ "$expected" != "$actual" ]; then
      echo "the SDK in $prefix differs from what it should hold (< expected, > found):"
      diff <(echo "$expected") <(echo "$actual") || true
      exit 1
    fi
    echo "$(echo "$actual" | wc -l) files, as expected"
    ;;
  imports)
    prefix=$1 cc=$2 objdump=$3 work=$4
    mkdir -p "$work"
    program="$work/every_export.c"
    {
      echo '/* Calls every export of the SDK through its public headers (never run). */'
      echo '#include "zarnpkt.h"'
      echo '#include "zarnu.h"'
      echo 'typedef void (*Entry)(void);'
      echo 'static const Entry kEntries[] = {'
      for def in "$prefix"/bin/ZARNPKT.def "$prefix"/bin/ZARNu.def; do
        def_names "$def" | sed 's/.*/  (Entry)\&&,/'
      done
      echo '};'
      echo 'int main(int argc, char** argv) { (void)argv; if (argc > 99) kEntries[argc % 2](); return 0; }'
    } >"$program"
    "$cc" -std=c99 -Wall -Wextra -Werror -I"$prefix/include" "$program" -L"$prefix/lib" -lZARNPKT -lZARNu \
      -o "$work/every_export.exe"
    failed=0
    for dll in ZARNPKT ZARNu; do
      def=$(def_names "$prefix/bin/$dll.def" | sort)
      exported=$(exports_of "$prefix/bin/$dll.dll" | sort)
      imported=$(imports_of "$work/every_export.exe" "$dll.dll" | sort)
      if [ "$def" != "$exported" ]; then
        echo "$dll.def and $dll.dll's exports differ:"; diff <(echo "$def") <(echo "$exported") || true; failed=1
      fi
      if [ "$def" != "$imported" ]; then
        echo "the program's imports from $dll.dll differ from $dll.def:"; diff <(echo "$def") <(echo "$imported") || true
        failed=1
      fi
      decorated=$(grep -c '@[0-9]*$' <(sed -n '/^EXPORTS/,$p' "$prefix/bin/$dll.def") || true)
      echo "$dll: $(echo "$def" | wc -l) exports linked and imported undecorated ($decorated stdcall names with @N in its .def)"
    done
    exit "$failed"
    ;;
  example)
    prefix=$1 cc=$2 source=$3 run_dir=$4
    shift 4
    rm -rf "$run_dir"
    mkdir -p "$run_dir"
    for std in c89 c99; do
      "$cc" -std=$std -Wall -Wextra -pedantic -Werror "$source" -I"$prefix/include" -L"$prefix/lib" -lZARNPKT \
        -o "$run_dir/first_program.exe"
    done
    cp "$prefix/bin/ZARNPKT.dll" "$@" "$run_dir/"
    echo "built $run_dir/first_program.exe from the SDK alone"
    ;;
  zip)
    cmake=$1 cpack=$2 build=$3 work=$4 prefix=$5 objdump=$6 architecture=$7
    rm -rf "$work"
    mkdir -p "$work/unzipped"
    (cd "$build" && "$cpack" -G ZIP -B "$work" >/dev/null)
    zips=("$work"/*.zip)
    if [ "${#zips[@]}" -ne 1 ] || [[ "$(basename "${zips[0]}")" != *-windows-"$architecture".zip ]]; then
      echo "expected one zip named for $architecture in $work, found: ${zips[*]}"
      exit 1
    fi
    (cd "$work/unzipped" && "$cmake" -E tar xf "${zips[0]}")
    top=("$work"/unzipped/*)
    if [ "${#top[@]}" -ne 1 ] || [ "$(basename "${top[0]}")" != "$(basename "${zips[0]}" .zip)" ]; then
      echo "expected one top directory in $(basename "${zips[0]}"), found: ${top[*]}"
      exit 1
    fi
    zipped=$(cd "${top[0]}" && find . -type f | sed 's|^\./||' | sort)
    installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
    if [ "$zipped" != "$installed" ]; then
      echo "$(basename "${zips[0]}") differs from the installed SDK (< installed, > zipped):"
      diff <(echo "$installed") <(echo "$zipped") || true
      exit 1
    fi
    for dll in ZARNPKT ZARNu; do
      if [ "$(def_names "${top[0]}/bin/$dll.def" | sort)" != "$(exports_of "${top[0]}/bin/$dll.dll" | sort)" ]; then
        echo "the zipped $dll.dll does not export what its .def names"
        exit 1
      fi
    done
    echo "$(basename "${zips[0]}"): $(echo "$zipped" | wc -l) files, the installed SDK's"
    ;;
  nine-x)
    prefix=$1 cc=$2 source=$3 work=$4 wine_run=$5 wine_prefix=$6
    rm -rf "$work"
    mkdir -p "$work"
    "$cc" -std=c89 -Wall -Wextra -pedantic -Werror "$source" -I"$prefix/include" -L"$prefix/lib" -lZARNu \
      -o "$work/nine_x_on_nt.exe"
    cp "$prefix/bin/ZARNu.dll" "$work/"
    status=0
    out=$(bash "$wine_run" "$wine_prefix" "$work/nine_x_on_nt.exe" 2>/dev/null | tr -d '\r') || status=$?
    echo "$out"
    echo "exit status $status"
    [ "$status" -eq $((0xC0000096 & 0xFF)) ] && [ "$out" = "another identifier: 0, count 0" ]
    ;;
  default-version)
    wine_run=$1 wine_prefix=$2 example=$3
    copy="$(dirname "$example")/first_program_default.exe"
    cp "$example" "$copy"
    status=0
    out=$(bash "$wine_run" "$wine_prefix" "$copy" 2>&1 | tr -d '\r') || status=$?
    echo "$out"
    expected=$(printf 'the walk ended with error 120\nno adapter opened (last error 0)')
    if [ "$status" -ne 1 ] || [ "$out" != "$expected" ]; then
      echo "expected exit status 1 (got $status) and:"
      echo "$expected"
      exit 1
    fi
    ;;
  *)
    echo "sdk-check.sh: install, files, imports, example, zip, nine-x or default-version" >&2
    exit 2
    ;;
esac
