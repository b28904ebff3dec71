#!/usr/bin/env bash
# Checks one program against its manual page: every long option that --help shows is described
# on the page and the page names no option that --help does not show; the page renders without
# a warning; --version prints "NAME VERSION" and, when built from a git checkout, the commit.
#
#   check_manual.sh NAME EXECUTABLE PAGE VERSION SOURCE_DIR
set -euo pipefail
name=$1 exe=$2 page=$3 version=$4 source_dir=$5
fail() { echo "FAIL ($name): $*" >&2; exit 1; }

[ -f "$page" ] || fail "no manual page at $page"

# Neither needs a display: run them without one.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$exe" --help) ||
  fail "--help exited with $?"
version_text=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$exe" --version) ||
  fail "--version exited with $?"

# Long options: "--name" in the help text; "\-\-name" (hyphens escaped) on the page.
help_options=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)
# The examples may run other programs too: their options are not this program's.
page_options=$(sed '/^\.SH EXAMPLES/,/^\.SH [A-Z]/d' "$page" |
  grep -oE -- '\\-\\-[a-z]([a-z0-9]|\\-)*' | sed 's/\\-/-/g' | sort -u)
[ -n "$help_options" ] || fail "no option found in --help"
missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
extra=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
[ -z "$missing" ] || fail "options in --help but not on the manual page: $(echo $missing)"
[ -z "$extra" ] || fail "options on the manual page but not in --help: $(echo $extra)"
# Each option is described in the OPTIONS section, not only mentioned somewhere.
options_section=$(sed -n '/^\.SH OPTIONS/,/^\.SH [A-Z]/p' "$page" | sed 's/\\-/-/g')
for option in $help_options; do
  grep -qE -- "${option}([^a-z0-9-]|$)" <<<"$options_section" ||
    fail "$option is not described under OPTIONS"
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
  grep -qx "\.SH \"\?$section\"\?" "$page" || fail "the manual page has no $section section"
done
grep -q "settings.ini" "$page" || fail "FILES does not mention settings.ini"

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

# "NAME VERSION" or "NAME VERSION (commit HASH)"; the hash must be a commit of this checkout.
[[ $version_text =~ ^$name\ ([0-9.]+)(\ \(commit\ ([0-9a-f]{7,40})(-modified)?\))?$ ]] ||
  fail "--version printed '$version_text'"
[ "${BASH_REMATCH[1]}" = "$version" ] || fail "--version shows ${BASH_REMATCH[1]}, not $version"
commit=${BASH_REMATCH[3]}
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 &&
   [ "$(git -C "$source_dir" rev-parse --show-toplevel)" = "$(cd "$source_dir" && pwd -P)" ]; then
  [ -n "$commit" ] || fail "built from a git checkout, but --version shows no commit"
  git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null ||
    fail "--version shows commit $commit, which this checkout does not have"
else
  [ -z "$commit" ] || fail "built outside a git checkout, but --version shows commit $commit"
fi
echo "$name: $(wc -w <<<"$help_options") options match the manual page; $version_text"
