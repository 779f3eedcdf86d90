#!/usr/bin/env bash
# The manual pages against what they document: every statement of the
# language reference (the "#### `...`" headings of docs/language.md) and every
# option of the console's usage text (from the built trunxctl's -h) appears in
# trunxctl(8) or nicprobe(8); both pages format without a warning and man -l
# renders them.
#   man_pages_test.sh TRUNXCTL SOURCE_DIR
set -uo pipefail
trunxctl=${1:?trunxctl path}
source_dir=${2:?source dir}
pages=("$source_dir/docs/man/trunxctl.8" "$source_dir/docs/man/nicprobe.8")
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

# Formatting: no groff warning, and man -l renders each page.
for page in "${pages[@]}"; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  name=$(basename "$page" .8)
  rendered=$(MANPAGER=cat MANWIDTH=80 man -l "$page" 2>"${TMPDIR:-/tmp}/man-err.$$")
  status=$?
  errors=$(cat "${TMPDIR:-/tmp}/man-err.$$"); rm -f "${TMPDIR:-/tmp}/man-err.$$"
  [ "$status" -eq 0 ] && [ -z "$errors" ] || fail "man -l $page: status $status: $errors"
  grep -q "^${name^^}(8)" <<<"$rendered" || fail "man -l $page: no ${name^^}(8) header"
  grep -q "^NAME" <<<"$rendered" || fail "man -l $page: no NAME section"
done

echo "${#statements[@]} statements, ${#options[@]} options checked"
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
