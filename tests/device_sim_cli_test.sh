#!/bin/sh
# device-sim's command line: every bad option or value is refused with status 2 and one line on
# standard error that names it and points to --help, before any socket is opened; --help and
# --version print on standard output with status 0. Every run is in a private network namespace,
# so even a bug that went on to answer could send nothing on the host's network.
# Usage: device_sim_cli_test.sh DEVICE_SIM VERSION
set -u
sim=$1
version=$2

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
isolate=""
find_isolation

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c 70000 /dev/zero >"$dir/70000-bytes"
head -c 65507 /dev/zero >"$dir/65507-bytes"
head -c 1400 /dev/zero >"$dir/1400-bytes"
failed=0

fail() {
  echo "FAIL: device-sim $args: $1"
  failed=1
}

# Each case: the exit status, what standard error must be (a refusal's reason; "-" for nothing)
# and the arguments, with @ for the test's directory. A refusal's line is
# "device-sim: REASON (see device-sim --help)".
while IFS='|' read -r expected reason args; do
  args=$(echo "$args" | sed "s|@|$dir/|g")
  # The timeout only keeps a bug that goes on to run from hanging the suite.
  # shellcheck disable=SC2086 # the arguments are meant to be split
  timeout 60 $isolate "$sim" $args </dev/null >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"
  reason=$(echo "$reason" | sed "s|@|$dir/|g")
  if [ "$reason" = - ]; then
    [ -s "$dir/err" ] && fail "wrote to standard error: $(cat "$dir/err")"
  else
    printf 'device-sim: %s (see device-sim --help)\n' "$reason" >"$dir/expected"
    cmp -s "$dir/err" "$dir/expected" || fail "said '$(cat "$dir/err")', expected '$(cat "$dir/expected")'"
    [ -s "$dir/out" ] && fail "wrote to standard output: $(cat "$dir/out")"
  fi
done <<CASES
2|unknown option --bogus|--bogus
2|unknown option --bogus|--verbose --bogus 1
2|unexpected argument 'answer'|answer
2|--answer needs a value|--answer
2|--every needs a value|--to 198.51.100.1 --every
2|--devices takes a whole number from 1 to 65535, not '18446744073709551615'|--devices 18446744073709551615
2|--devices takes a whole number from 1 to 65535, not '0'|--devices 0
2|--devices takes a whole number from 1 to 65535, not '65536'|--devices 65536
2|--devices takes a whole number from 1 to 65535, not '-1'|--devices -1
2|--repeat takes a whole number from 1 to 100000, not '2x'|--repeat 2x
2|--every takes seconds from 0.001 to 86400, not 'inf'|--to 198.51.100.1 --every inf
2|--every takes seconds from 0.001 to 86400, not 'nan'|--to 198.51.100.1 --every nan
2|--every takes seconds from 0.001 to 86400, not '-1'|--to 198.51.100.1 --every -1
2|--every takes seconds from 0.001 to 86400, not '0'|--to 198.51.100.1 --every 0
2|--every takes seconds from 0.001 to 86400, not '1e9'|--to 198.51.100.1 --every 1e9
2|--every needs --to|--every 2
2|--probe-port takes a port from 1 to 65535, not '0'|--probe-port 0
2|--reply-port takes a port from 1 to 65535, not '65536'|--reply-port 65536
2|--answer-file @: Is a directory|--answer-file @
2|--answer-file @none: No such file or directory|--answer-file @none
2|--answer-file @70000-bytes holds more than 65507 bytes, the most one UDP datagram carries|--answer-file @70000-bytes
2|--to: 'lan' is not a numeric IPv4 or IPv6 address, or its %zone names no interface|--to lan
2|--from: 'fe80::2%nosuch' is not a numeric IPv4 or IPv6 address, or its %zone names no interface|--from fe80::2%nosuch --to fe80::1
2|--from and --to must both be IPv4 or both be IPv6|--from 198.51.100.2 --to 2001:db8::1
0|-|--help
0|-|-h
0|-|--version
0|-|-V
0|-|--answer-file @65507-bytes --answer-file @1400-bytes --devices 20000 --repeat 3 --help
0|-|--from 2001:db8::2 --to 2001:db8::1 --to 198.51.100.1 --every 0.5 --version
CASES

# The help and version texts themselves.
$isolate "$sim" --version >"$dir/out" 2>&1
printf 'device-sim %s\n' "$version" | cmp -s - "$dir/out" || {
  args=--version
  fail "printed '$(cat "$dir/out")', expected 'device-sim $version'"
}
$isolate "$sim" --help >"$dir/out" 2>&1
for expected in 'Usage: device-sim [options]' '--version' 'SIGUSR1' 'SIGUSR2'; do
  grep -qF -- "$expected" "$dir/out" || { args=--help; fail "no '$expected' in the help"; }
done

[ "$failed" -eq 0 ] && echo "PASS: device-sim's usage errors, --help and --version, in a private network namespace"
exit "$failed"
