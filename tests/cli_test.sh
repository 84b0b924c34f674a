#!/bin/sh
# The command line: --help and --version print their exact text and exit 0, the help within 80
# columns; every mistake prints one line naming it and a pointer to --help on standard error (a bad
# target only the line), exits 2 and sends nothing. Every run is in a private network namespace, so
# even a bug that went on to search could send nothing on the host's network; a packet counter on
# its loopback shows that nothing was sent there either.
# Usage: cli_test.sh DEVICE_SEARCH VERSION
set -u
tool=$1
version=$2

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
isolate=""
find_isolation

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'Usage: device-search [OPTION]... [TARGET]...\n' >"$dir/usage-line"
printf "Try 'device-search --help' for more information.\n" >"$dir/pointer"
failed=0

fail() {
  echo "FAIL: device-search $args: $1"
  failed=1
}

# Runs the tool with loopback up, then prints how many packets loopback carried.
cat >"$dir/run" <<'RUN'
ip link set lo up 2>/dev/null
before=$(cat /sys/class/net/lo/statistics/tx_packets)
"$@" </dev/null >"$DIR/out" 2>"$DIR/err"
echo $? >"$DIR/status"
echo $(($(cat /sys/class/net/lo/statistics/tx_packets) - before)) >"$DIR/sent"
RUN

# Each case: what is expected, a bar, then the arguments. Help must be the same text every time.
while IFS='|' read -r expected args; do
  # The timeout only stops a bug that searches instead of answering from hanging the suite.
  # shellcheck disable=SC2086 # the arguments are meant to be split
  DIR=$dir timeout 60 $isolate sh "$dir/run" "$tool" $args
  status=$(cat "$dir/status")
  [ "$(cat "$dir/sent")" = 0 ] || fail "sent $(cat "$dir/sent") packets"
  case $expected in
    version | help)
      [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
      [ -s "$dir/err" ] && fail "wrote to standard error: $(cat "$dir/err")"
      ;;
    *)
      [ "$status" -eq 2 ] || fail "exit status $status, expected 2"
      [ -s "$dir/out" ] && fail "wrote to standard output: $(cat "$dir/out")"
      head -n 1 "$dir/err" | grep -qxF "device-search: $expected" ||
        fail "said '$(head -n 1 "$dir/err")', expected 'device-search: $expected'"
      case $expected in
        target*) [ "$(wc -l <"$dir/err")" -eq 1 ] || fail "said more than one line: $(cat "$dir/err")" ;;
        *) tail -n +2 "$dir/err" | cmp -s - "$dir/pointer" || fail "no pointer to --help" ;;
      esac
      ;;
  esac
  case $expected in
    version)
      # A build from a git checkout names its commit after the version.
      [ "$(wc -l <"$dir/out")" -eq 1 ] &&
        grep -qxE "device-search $(echo "$version" | sed 's/[.]/[.]/g')( \(git [0-9A-Za-z._-]+\))?" "$dir/out" ||
        fail "printed '$(cat "$dir/out")', expected 'device-search $version', maybe with its commit"
      ;;
    help)
      head -n 1 "$dir/out" | cmp -s - "$dir/usage-line" || fail "first line is not the usage line"
      [ "$(tail -c 1 "$dir/out" | od -An -c | tr -d ' ')" = '\n' ] || fail "help does not end in a line break"
      wide=$(awk 'length($0) > 80 { print NR ": " $0 }' "$dir/out")
      [ -z "$wide" ] || fail "lines wider than 80 columns: $wide"
      [ -f "$dir/help" ] || cp "$dir/out" "$dir/help"
      cmp -s "$dir/out" "$dir/help" || fail "help differs from the first help printed"
      ;;
  esac
done <<CASES
version|-V
version|--version
version|-t 5 -V
help|-h
help|--help
help|-j --help
unknown option '--hlep'|--hlep
unknown option '--seconds'|--seconds 5
target 'now/24': not an address, a network or a host name|now/24
target '198.51.100.0/33': an IPv4 prefix length is 0 to 32|-t 5 198.51.100.1 198.51.100.0/33
targets: 4294967294 addresses, more than the 1048576 one run probes|0.0.0.0/0
option --rate paces probes to targets, and none is given|--rate 50
option --timeout needs a number of seconds above 0 and at most 86400, not 'abc'|--timeout abc
option --timeout needs a number of seconds above 0 and at most 86400, not '-1'|--timeout -1
option --limit needs a number of devices of 1 or more, not '0'|--limit 0
option -t needs a value|-t
no interface named 'nosuch0'|-i nosuch0
option --known needs a value|--known
option --metrics needs a file name|--metrics=
options --known and --metrics need two different files|--known f --metrics f
unknown option '--bogus'|--help --bogus
unknown option '--\x1B]0;owned\x07\xE2\x80\xAE'|--$(printf '\033]0;owned\007\342\200\256')
no interface named '\x1B[2J'|-i $(printf '\033[2J')
CASES

[ "$failed" -eq 0 ] && echo "PASS: --help, --version and usage errors in a private network namespace"
exit "$failed"
