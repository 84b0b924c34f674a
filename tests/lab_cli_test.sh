#!/bin/sh
# lab/lab's command line: --help fits 80 columns and exits 0; a command line that can't be right
# is refused with status 2 and one line on standard error, before anything is made. Every case
# runs in a private network namespace, so even a bug that went on could touch nothing of the
# host's network.
# Usage: lab_cli_test.sh LAB
set -u
lab=$1

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
isolate=""
find_isolation

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

fail() {
  echo "FAIL: lab/lab $args: $1"
  failed=1
}

# Each case, in fields split by bars: the exit status, the start of the one line on standard
# error ("-" for none, and then the help on standard output) and the arguments.
while IFS='|' read -r expected said args; do
  # shellcheck disable=SC2086 # the arguments are meant to be split
  timeout 60 $isolate "$lab" $args </dev/null >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"
  if [ "$said" = - ]; then
    [ -s "$dir/err" ] && fail "wrote to standard error: $(cat "$dir/err")"
    wide=$(awk 'length($0) > 80 { print NR ": " $0 }' "$dir/out")
    [ -z "$wide" ] || fail "lines wider than 80 columns: $wide"
  else
    [ "$(wc -l <"$dir/err")" -eq 1 ] || fail "said more than one line: $(cat "$dir/err")"
    case $(cat "$dir/err") in
      "lab: $said"*) ;;
      *) fail "said '$(cat "$dir/err")', expected 'lab: $said...'" ;;
    esac
  fi
done <<CASES
0|-|--help
0|-|-h
0|-|run --help
2|usage: lab/lab run [options]|
2|usage: lab/lab run [options]|frob
2|usage: lab/lab down NAME|down
2|usage: lab/lab down NAME|down a b
2|usage: lab/lab up NAME|up
2|up: unknown option --bogus|up newcomer-cli --bogus
2|up: --isolated, --two-lans and --routed exclude each other|up newcomer-cli --isolated --two-lans
2|up: --misaddressed needs LAN 1|up newcomer-cli --isolated --misaddressed
2|bad lab name 'Bad_Name'|up Bad_Name
2|bad lab name 'Bad_Name'|down Bad_Name
2|run: unknown option --bogus|run --bogus
2|run: --seconds needs a value|run --seconds
2|run: --devices takes 1 to 20000|run --devices 0
2|run: --devices takes 1 to 20000|run --devices 20001
2|run: --seconds takes a positive number|run --seconds -1
2|bad lab name '-x'|run --name -x
2|usage: lab/lab quiet NAME [DEVICE]|quiet x 1 2
CASES

[ "$failed" -eq 0 ] && echo "PASS: lab/lab --help and usage errors"
exit "$failed"
