#!/usr/bin/env bash
# lab/lab run end to end: the tool finds the simulated devices, and the run leaves the host's
# namespaces and links as they were, whether its time runs out or it is interrupted.
# Usage: lab_test.sh LAB DEVICE_SEARCH DEVICE_SIM
set -u
lab=$1
tool=$2
sim=$3

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null 2>&1; then
  [ -n "${DEVICE_SEARCH_REQUIRE_E2E:-}" ] && { echo "FAIL: the lab test needs root and ip"; exit 1; }
  echo "SKIP: the lab test needs root and the ip command to make private network namespaces"
  exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

name=labtest$$
links_before=$(ip -br link)

# A timed run: every kind of device shows, the over-long answer is reported and the run goes on.
"$lab" run --seconds 5 --name "$name" --tool "$tool" --sim "$sim" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" -eq 0 ] || fail "timed run: exit status $status: $(cat "$dir/err")"
for expected in \
  'Search device, please wait' \
  '<198.51.100.10:' '<198.51.100.11:' '<198.51.100.12:' '<198.51.100.13:' \
  '<[2001:db8::10]:' '<[fe80::10%ds0]:' '<203.0.113.10:' \
  'seek fail 3, error: read udp [::]:9982: recvmmsg: Message too long'; do
  grep -qF -- "$expected" "$dir/out" || fail "timed run: no '$expected' in the output"
done
grep -qF 'seek fail, error' "$dir/out" && fail "timed run: the probe socket could not be opened"

# An interrupted run cleans up too. Job control gives the run a process group of its own that
# takes SIGINT, as Ctrl-C sends it; a plain background job would ignore it.
set -m
"$lab" run --name "$name" --tool "$tool" --sim "$sim" >"$dir/out" 2>"$dir/err" &
run=$!
set +m
sleep 3
kill -INT -- "-$run"
wait "$run"
status=$?
[ "$status" -eq 130 ] || fail "interrupted run: exit status $status, expected 130"

ip netns list | grep -q "^$name-" && fail "namespaces left behind: $(ip netns list | grep "^$name-")"
[ "$(ip -br link)" = "$links_before" ] || fail "the host's links changed"
exit "$failed"
