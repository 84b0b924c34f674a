#!/usr/bin/env bash
# Device events of --watch on a pipe, against a scripted LAN: two devices answer, one changes its
# answer, one falls silent until it is gone and then answers again. The JSON events and the line
# events are compared byte for byte, times aside, and the summary comes last. Everything runs in a
# lab of private network namespaces, removed at the end.
# Usage: watch_events_test.sh LAB DEVICE_SEARCH
set -euo pipefail
lab=$1 tool=$2

skip() {
  if [ -n "${DEVICE_SEARCH_REQUIRE_E2E:-}" ]; then
    echo "FAIL: $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to make private network namespaces"
for command in ip socat jq timeout; do
  command -v "$command" >/dev/null || skip "needs $command"
done

name=ev$$
work=$(mktemp -d)
cleanup() {
  "$lab" down "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$lab" up "$name" >/dev/null 2>&1 || skip "lab/lab could not make a lab here"
ip -n "$name-lan" addr add 198.51.100.3/24 dev ds1
sleep 1

# answer FROM PORT TEXT: one answer from a device on the LAN to the tool.
answer() {
  printf '%s' "$3" | ip netns exec "$name-lan" \
    socat -u - "UDP4-SENDTO:198.51.100.1:9982,bind=$1:$2"
}

# The script, in passes of the probe (about 2 s each; gone after 1 missed probe): A and B appear,
# B changes, A falls silent and is gone once a second probe has gone by, then A is back.
scripted() {
  sleep 1
  answer 198.51.100.2 40001 'a-1'
  answer 198.51.100.3 40002 'b-1'
  sleep 2
  answer 198.51.100.2 40001 'a-1'
  answer 198.51.100.3 40002 'b-2'
  for _ in 1 2 3; do
    sleep 2
    answer 198.51.100.3 40002 'b-2'
  done
  sleep 2
  answer 198.51.100.2 40003 'a-1'
  answer 198.51.100.3 40002 'b-2'
}

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for format in json lines; do
  flags=(--watch --gone-after 1 --timeout 12.5)
  [ "$format" = json ] && flags+=(--json)
  ip netns exec "$name-tool" timeout 60 "$tool" "${flags[@]}" >"$work/$format" 2>&1 &
  tool_pid=$!
  scripted
  status=0
  wait "$tool_pid" || status=$?
  [ "$status" -eq 0 ] || fail "$format: exit status $status"
done

jq -c 'del(.time, .first_seen, .last_seen, .elapsed, .devices[]?.first_seen, .devices[]?.last_seen,
           .probes)' "$work/json" >"$work/json-events" || fail "the JSON events do not parse"
cat >"$work/json-expected" <<'EXPECTED'
{"type":"appeared","address":"198.51.100.2","interface":"ds0","endpoint":"198.51.100.2:40001","port":40001,"answers":1,"present":true,"size":3,"payload":"a-1","payload_base64":"YS0x"}
{"type":"appeared","address":"198.51.100.3","interface":"ds0","endpoint":"198.51.100.3:40002","port":40002,"answers":1,"present":true,"size":3,"payload":"b-1","payload_base64":"Yi0x"}
{"type":"changed","address":"198.51.100.3","interface":"ds0","endpoint":"198.51.100.3:40002","port":40002,"answers":2,"present":true,"size":3,"payload":"b-2","payload_base64":"Yi0y"}
{"type":"gone","address":"198.51.100.2","interface":"ds0","endpoint":"198.51.100.2:40001","port":40001,"answers":2,"present":false,"size":3,"payload":"a-1","payload_base64":"YS0x"}
{"type":"back","address":"198.51.100.2","interface":"ds0","endpoint":"198.51.100.2:40003","port":40003,"answers":3,"present":true,"size":3,"payload":"a-1","payload_base64":"YS0x"}
{"type":"summary","reason":"timeout","answers":9,"dropped":0,"devices":[{"address":"198.51.100.2","interface":"ds0","endpoint":"198.51.100.2:40003","port":40003,"answers":3,"present":true,"size":3,"payload":"a-1","payload_base64":"YS0x"},{"address":"198.51.100.3","interface":"ds0","endpoint":"198.51.100.3:40002","port":40002,"answers":6,"present":true,"size":3,"payload":"b-2","payload_base64":"Yi0y"}]}
EXPECTED
diff "$work/json-expected" "$work/json-events" || fail "JSON events differ (expected, then seen)"

sed -E 's/ [0-9]+ probes,/ N probes,/' "$work/lines" >"$work/lines-events"
cat >"$work/lines-expected" <<'EXPECTED'
appeared <198.51.100.2:40001> | a-1
appeared <198.51.100.3:40002> | b-1
changed <198.51.100.3:40002> | b-2
gone <198.51.100.2:40001> | a-1
back <198.51.100.2:40003> | a-1
summary: 2 devices, 2 present, 9 answers, N probes, 0 dropped
EXPECTED
diff "$work/lines-expected" "$work/lines-events" || fail "line events differ (expected, then seen)"

[ "$failed" -eq 0 ] && echo "PASS: appeared, changed, gone, back and the summary, as JSON and as lines"
exit "$failed"
