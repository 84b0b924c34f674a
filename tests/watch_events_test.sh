#!/usr/bin/env bash
# Device events of --watch on a pipe, against a scripted LAN: two simulated devices answer the
# probes, one changes its answer, one falls quiet until it is gone and then answers again. The JSON
# events and the line events are compared byte for byte, leaving out what varies from run to run
# (times, source ports, counts), and the summary comes last. Everything runs in a lab of private
# network namespaces, removed at the end.
# Usage: watch_events_test.sh LAB DEVICE_SEARCH DEVICE_SIM
set -euo pipefail
lab=$1 tool=$2 sim=$3

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/lab_lib.sh
. "$(dirname "$0")/lab_lib.sh"
need_lab ip jq timeout

open_lab ev$$
ip -n "$name-lan" addr add 198.51.100.3/24 dev ds1

# device FROM TEXT: a simulated device on the LAN; prints its process.
device() {
  ip netns exec "$name-lan" "$sim" --from "$1" --answer "$2" >/dev/null 2>&1 &
  echo $!
}

# until_line PATTERN: waits until a line of the tool's output matches PATTERN (grep -E); fails
# the test where the tool ends or 30 s pass first.
until_line() {
  local start=$SECONDS
  until grep -qE "$1" "$out"; do
    if ! kill -0 "$tool_pid" 2>/dev/null || ((SECONDS - start >= 30)); then
      fail "$format: no line matches '$1':"$'\n'"$(cat "$out")"
      exit 1
    fi
    sleep 0.05
  done
}

# quiet PID: makes a simulated device quiet once it takes its signals (they are blocked then, and
# read in turn with the probes).
quiet() {
  until [ "$(sed -n 's/^SigBlk:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)" != 0000000000000000 ]; do
    kill -0 "$1" 2>/dev/null || { fail "device $1 ended"; exit 1; }
    sleep 0.02
  done
  kill -USR1 "$1"
}

# The script, each step once the tool has shown the one before: A answers from the start; B
# appears, then answers something else (two devices on one address, one quiet at a time, so that
# none is started meanwhile); A falls quiet until it is gone (after 3 missed probes, so that a
# device slow to answer under load is not taken for gone), then answers again. The tool runs at
# short intervals, and Ctrl-C ends it.
for format in json lines; do
  out=$work/$format
  a=$(device 198.51.100.2 'a-1')
  b1=$(device 198.51.100.3 'b-1')
  b2=$(device 198.51.100.3 'b-2')
  pids+=("$a" "$b1" "$b2")
  quiet "$b1"
  quiet "$b2"
  flags=(--watch --gone-after 3)
  [ "$format" = json ] && flags+=(--json)
  ip netns exec "$name-tool" timeout 60 "$tool" "${flags[@]}" >"$out" 2>&1 &
  tool_pid=$!
  if [ "$format" = json ]; then
    event() { echo "\"type\":\"$1\".*\"address\":\"$2\""; }
  else
    event() { echo "^$1 <$2:"; }
  fi
  until_line "$(event appeared 198.51.100.2)"
  kill -USR2 "$b1"
  until_line "$(event appeared 198.51.100.3)"
  kill -USR1 "$b1"
  kill -USR2 "$b2"
  until_line "$(event changed 198.51.100.3)"
  kill -USR1 "$a"
  until_line "$(event gone 198.51.100.2)"
  kill -USR2 "$a"
  until_line "$(event back 198.51.100.2)"
  kill -INT "$tool_pid"
  status=0
  wait "$tool_pid" || status=$?
  [ "$status" -eq 130 ] || fail "$format: exit status $status"
  kill "${pids[@]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
  done
  pids=()
done

# Who each device is (which of the device host's addresses the tool host has a hardware address
# for) is left to the identity tests.
jq -c 'del(.time, .port, .endpoint, .answers, .first_seen, .elapsed, .probes, .answers)
       | del(.last_seen, .mac, .vendor, .mac_local) | if .devices then .devices |= map(del(.port,
       .endpoint, .answers, .first_seen, .last_seen, .mac, .vendor, .mac_local)) else . end' \
  "$work/json" >"$work/json-events" ||
  fail "the JSON events do not parse"
cat >"$work/json-expected" <<'EXPECTED'
{"type":"appeared","address":"198.51.100.2","interface":"ds0","present":true,"size":3,"payload":"a-1","payload_base64":"YS0x"}
{"type":"appeared","address":"198.51.100.3","interface":"ds0","present":true,"size":3,"payload":"b-1","payload_base64":"Yi0x"}
{"type":"changed","address":"198.51.100.3","interface":"ds0","present":true,"size":3,"payload":"b-2","payload_base64":"Yi0y"}
{"type":"gone","address":"198.51.100.2","interface":"ds0","present":false,"size":3,"payload":"a-1","payload_base64":"YS0x"}
{"type":"back","address":"198.51.100.2","interface":"ds0","present":true,"size":3,"payload":"a-1","payload_base64":"YS0x"}
{"type":"summary","reason":"interrupt","signal":"SIGINT","dropped":0,"devices":[{"address":"198.51.100.2","interface":"ds0","present":true,"size":3,"payload":"a-1","payload_base64":"YS0x"},{"address":"198.51.100.3","interface":"ds0","present":true,"size":3,"payload":"b-2","payload_base64":"Yi0y"}]}
EXPECTED
diff "$work/json-expected" "$work/json-events" || fail "JSON events differ (expected, then seen)"

sed -E 's/:[0-9]+> /:PORT> /; s/ [0-9]+ answers, [0-9]+ probes,/ N answers, N probes,/' "$work/lines" \
  >"$work/lines-events"
cat >"$work/lines-expected" <<'EXPECTED'
appeared <198.51.100.2:PORT> | a-1
appeared <198.51.100.3:PORT> | b-1
changed <198.51.100.3:PORT> | b-2
gone <198.51.100.2:PORT> | a-1
back <198.51.100.2:PORT> | a-1
summary: 2 devices, 2 present, N answers, N probes, 0 dropped
EXPECTED
diff "$work/lines-expected" "$work/lines-events" || fail "line events differ (expected, then seen)"

[ "$failed" -eq 0 ] && echo "PASS: appeared, changed, gone, back and the summary, as JSON and as lines"
exit "$failed"
