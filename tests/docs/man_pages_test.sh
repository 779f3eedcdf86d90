#!/usr/bin/env bash
# The manual pages against what they document: every statement of the
# language reference (the "#### `...`" headings of docs/language.md) and every
# option of the console's usage text (from the built trunxctl's -h) appears in
# trunxctl(8) or nicprobe(8); the mode mapping of the module's COMMIT (its
# source, linux/module/trunx_commit.c) is in trunxctl(8) and trunx(4); every
# page formats without a warning and man -l renders it.
#   man_pages_test.sh TRUNXCTL SOURCE_DIR
set -uo pipefail
trunxctl=${1:?trunxctl path}
source_dir=${2:?source dir}
pages=("$source_dir/docs/man/trunxctl.8" "$source_dir/docs/man/nicprobe.8")
module_page=$source_dir/docs/man/trunx.4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Both pages as plain text on long lines (no hyphenation, no wrapping of a
# statement), whitespace runs made single blanks.
text=$(for page in "${pages[@]}"; do
         groff -man -Tascii -P-cbou -rLL=250n "$page" 2>/dev/null
       done | tr -s ' \t\n' '   ')
in_pages() { grep -qF -- " $1 " <<<" $text "; }

# The statements.
mapfile -t statements < <(sed -n 's/^#### `\(.*\)`[[:space:]]*$/\1/p' "$source_dir/docs/language.md")
[ ${#statements[@]} -ge 30 ] || fail "only ${#statements[@]} statements found in docs/language.md"
for statement in "${statements[@]}"; do
  in_pages "$(tr -s ' \t' '  ' <<<"$statement")" || fail "statement not in the man pages: $statement"
done
# The search finds nothing that is not there.
in_pages "CREATE NO SUCH STATEMENT" && fail "the search matches a statement that is not in the pages"

# The options, from the usage text of the real binary.
usage=$("$trunxctl" -h 2>&1)
status=$?
[ "$status" -eq 255 ] || fail "trunxctl -h exited with $status, not 255"
mapfile -t options < <(sed -n 's/^[[:space:]]*\(-[[:alnum:]]\)[^[:alnum:]].*/\1/p' <<<"$usage")
[ ${#options[@]} -ge 3 ] || fail "only ${#options[@]} options found in the usage text: $usage"
for option in "${options[@]}"; do
  grep -qE -- "(^|[][ (])$option([][ ),;:.]|$)" <<<"$text" || fail "option not in the man pages: $option"
done

# The module's mode mapping, from bond_mode_of() in its source: each
# aggregation mode (NONE where no bit applies) with the bonding mode it
# becomes, on one line of a table in trunxctl(8) and in trunx(4).
declare -A bond_names=([BOND_MODE_8023AD]=802.3ad [BOND_MODE_ALB]=balance-alb
                       [BOND_MODE_TLB]=balance-tlb [BOND_MODE_ACTIVEBACKUP]=active-backup)
declare -A mode_words=([TRUNX_MODE_8023AD]=802.3AD [TRUNX_MODE_GLB]=GLB [TRUNX_MODE_VLB]=VLB)
mapping=$(sed -n '/^static u8 bond_mode_of/,/^}/p' "$source_dir/linux/module/trunx_commit.c" |
          sed -n -e 's/.*mode & \(TRUNX_MODE_[A-Z0-9]*\).*/\1/p' -e 's/.*return \(BOND_MODE_[A-Z0-9]*\);.*/\1/p')
mapfile -t mapping <<<"$mapping"
[ ${#mapping[@]} -eq 7 ] || fail "bond_mode_of() not read from the module's source: ${mapping[*]}"
pairs=()
for ((i = 0; i + 1 < ${#mapping[@]}; i += 2)); do
  pairs+=("${mode_words[${mapping[$i]}]:-?} ${bond_names[${mapping[$((i + 1))]}]:-?}")
done
pairs+=("NONE ${bond_names[${mapping[6]:-}]:-?}")
for page in "${pages[0]}" "$module_page"; do
  rendered=$(MANWIDTH=200 MANPAGER=cat man -l "$page" 2>/dev/null)
  for pair in "${pairs[@]}"; do
    read -r word bond <<<"$pair"
    grep -qE "^ +${word//./\\.}( \([^)]*\))? +${bond//./\\.}( |$)" <<<"$rendered" ||
      fail "$(basename "$page"): no line mapping mode $word to bonding's $bond"
  done
done
# The search finds nothing that is not there.
rendered=$(MANWIDTH=200 MANPAGER=cat man -l "$module_page" 2>/dev/null)
grep -qE "^ +GLB( \([^)]*\))? +active-backup( |$)" <<<"$rendered" && fail "the mode search matches a wrong mapping"

# Formatting: no groff warning (tables through tbl), and man -l renders each page.
for page in "${pages[@]}" "$module_page"; do
  warnings=$(groff -t -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  name=$(basename "$page")
  section=${name##*.} name=${name%.*}
  rendered=$(MANPAGER=cat MANWIDTH=80 man -l "$page" 2>"${TMPDIR:-/tmp}/man-err.$$")
  status=$?
  errors=$(cat "${TMPDIR:-/tmp}/man-err.$$"); rm -f "${TMPDIR:-/tmp}/man-err.$$"
  [ "$status" -eq 0 ] && [ -z "$errors" ] || fail "man -l $page: status $status: $errors"
  grep -q "^${name^^}($section)" <<<"$rendered" || fail "man -l $page: no ${name^^}($section) header"
  grep -q "^NAME" <<<"$rendered" || fail "man -l $page: no NAME section"
done

echo "${#statements[@]} statements, ${#options[@]} options checked"
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
