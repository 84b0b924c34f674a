#!/bin/sh
# --help and --version: exact text on standard output, nothing on standard error, status 0,
# whatever ignored arguments come first. Every run is in a private network namespace, so even a
# bug that went on to search could send nothing on the host's network.
# Usage: cli_test.sh DEVICE_SEARCH VERSION
set -u
tool=$1
version=$2

# Root gets a plain network namespace; anyone else one inside a user namespace, where allowed.
if unshare -n true 2>/dev/null; then
  isolate="unshare -n"
elif unshare -rn true 2>/dev/null; then
  isolate="unshare -rn"
else
  echo "SKIP: no private network namespace (unshare -n and unshare -rn failed);" \
    "device-search is never run on the host's network"
  exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'device-search %s\n' "$version" >"$dir/version"
printf 'Usage: device-search [-h | --help | -V | --version]\n' >"$dir/usage-line"
failed=0

fail() {
  echo "FAIL: device-search $args: $1"
  failed=1
}

# Each case: what is expected, then the arguments. Help must be the same text every time.
while read -r expected args; do
  # The timeout only stops a bug that searches instead of answering from hanging the suite.
  # shellcheck disable=SC2086 # the arguments are meant to be split
  timeout 60 $isolate "$tool" $args </dev/null >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
  [ -s "$dir/err" ] && fail "wrote to standard error: $(cat "$dir/err")"
  case $expected in
    version)
      cmp -s "$dir/out" "$dir/version" || fail "printed '$(cat "$dir/out")', expected '$(cat "$dir/version")'"
      ;;
    help)
      head -n 1 "$dir/out" | cmp -s - "$dir/usage-line" || fail "first line is not the usage line"
      [ "$(tail -c 1 "$dir/out" | od -An -c | tr -d ' ')" = '\n' ] || fail "help does not end in a line break"
      [ -f "$dir/help" ] || cp "$dir/out" "$dir/help"
      cmp -s "$dir/out" "$dir/help" || fail "help differs from the first help printed"
      ;;
  esac
done <<CASES
version -V
version --version
version --no-such-option -V
help -h
help --help
help ignored words --help
CASES

[ "$failed" -eq 0 ] && echo "PASS: --help and --version in a private network namespace"
exit "$failed"
