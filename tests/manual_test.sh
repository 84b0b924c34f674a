#!/bin/sh
# The manual pages render as a reader sees them: no warning or error from the renderer, no control
# byte in the text, and no stray font letter, the R, B or I that markup such as `.BI a b R` or a
# lost backslash in `\fR` leaves glued to a word ("with -i nameR,"). Rendered with groff, as man
# does, where its macros are installed, else with mandoc. A small page with those faults shows
# first that the checks find them.
# Usage: manual_test.sh PAGE...
set -u

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# render PAGE: the page as plain text on standard output, 78 columns wide, the renderer's
# diagnostics in $dir/diagnostics.
if probe=$(printf '.TH T 1 2026-01-01\n.SH NAME\nt\n' | groff -man -Tutf8 2>&1 >/dev/null) &&
  [ -z "$probe" ]; then
  render() {
    groff -man -Tutf8 -ww -rLL=78n -P-cbu "$1" 2>"$dir/diagnostics"
  }
elif command -v mandoc >/dev/null; then
  render() {
    mandoc -Tutf8 -Wwarning -Owidth=78 "$1" 2>"$dir/diagnostics" | LC_ALL=C.UTF-8 sed 's/.\x08//g'
  }
else
  skip "needs mandoc or groff to render the manual pages"
fi

# check PAGE: prints what is wrong with PAGE's rendering, nothing when it is right.
check() {
  render "$1" >"$dir/text"
  sed "s|^|renderer: |" "$dir/diagnostics"
  LC_ALL=C.UTF-8 grep -naP '\p{Cc}' "$dir/text" | sed 's/^/control character on line /'
  # A capital R, B or I that ends a word and follows a small letter, a digit or a closing mark:
  # a font letter shown as text. KiB, MiB and GiB are the only such words the pages mean.
  LC_ALL=C.UTF-8 grep -naoP '\S*(?<![KMG]i)(?<=[a-z0-9)\]"'"'"'.,:;?!])[RBI](?![\p{L}\p{N}])\S*' "$dir/text" |
    sed 's/^/stray font letter on line /'
}

# The checks themselves: each fault in a page of its own must be found, the clean page passes.
printf '.TH T 1 2026-01-01\n.SH NAME\nt \\- test\n.SH DESCRIPTION\n' >"$dir/head"
for fault in 'with\n.BI "\\-i " name R,\ntoo.' '.BI "on " name ": unreachable" R).' \
  'the \\fBword\\fR and the fR.' 'a \fRform feed.'; do
  { cat "$dir/head"; printf "$fault\\n"; } >"$dir/fault.1"
  if [ -z "$(check "$dir/fault.1")" ]; then
    echo "FAIL: the checks miss the fault in: $fault"
    failed=1
  fi
done
{ cat "$dir/head"; printf '16 MiB of\n.BI "\\-i " name ,\n256 KiB and 1 GiB, as\n.BR IPv6 .\n'; } >"$dir/clean.1"
found=$(check "$dir/clean.1")
if [ -n "$found" ]; then
  echo "FAIL: the checks find faults in a clean page:"
  echo "$found"
  failed=1
fi

for page in "$@"; do
  found=$(check "$page")
  if [ -n "$found" ]; then
    echo "FAIL: ${page##*/}:"
    echo "$found"
    failed=1
  fi
done
exit $failed
