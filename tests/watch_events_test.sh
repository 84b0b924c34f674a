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
sleep 1

# device FROM TEXT: a simulated device on the LAN; prints its process.
device() {
  ip netns exec "$name-lan" "$sim" --from "$1" --answer "$2" >/dev/null 2>&1 &
  echo $!
}

# The script, in passes of the probe, which leave every 2 s from the start (gone after 2 missed
# probes, so that a device slow to start under load is not taken for gone): A answers from the
# start, B from the second probe; B changes its answer from the third; A falls quiet after the
# second, is gone when the fifth is sent, and answers again from the sixth.
scripted() {
  sleep 1
  local b
  b=$(device 198.51.100.3 'b-1')
  pids+=("$b")
  sleep 2
  kill "$b"
  kill -USR1 "$a"
  pids+=("$(device 198.51.100.3 'b-2')")
  sleep 6
  kill -USR2 "$a"
}

for format in json lines; do
  a=$(device 198.51.100.2 'a-1')
  pids+=("$a")
  sleep 0.5
  flags=(--watch --gone-after 2 --timeout 11.5)
  [ "$format" = json ] && flags+=(--json)
  ip netns exec "$name-tool" timeout 60 "$tool" "${flags[@]}" >"$work/$format" 2>&1 &
  tool_pid=$!
  scripted
  status=0
  wait "$tool_pid" || status=$?
  [ "$status" -eq 0 ] || fail "$format: exit status $status"
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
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
{"type":"summary","reason":"timeout","dropped":0,"devices":[{"address":"198.51.100.2","interface":"ds0","present":true,"size":3,"payload":"a-1","payload_base64":"YS0x"},{"address":"198.51.100.3","interface":"ds0","present":true,"size":3,"payload":"b-2","payload_base64":"Yi0y"}]}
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
