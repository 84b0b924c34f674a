#!/usr/bin/env bash
# Devices across runs (--known), against a scripted LAN, with the tool as an ordinary user:
# run 1 finds A, which is new and goes in the file; run 2 finds only B, which is new, while A is
# missing with the last-seen time of run 1 and the file holds both; run 3 finds A, not new. A
# damaged file is refused and left as it was, with nothing sent; a second run on a file that a
# run holds is refused at once. Everything runs in a lab of private network namespaces.
# Usage: known_devices_test.sh LAB DEVICE_SEARCH DEVICE_SEARCH_QUICK DEVICE_SIM; the second is the
# tool at short intervals, for the run that waits for a second pass.
set -euo pipefail
lab=$1 tool=$2 quick=$3 sim=$4

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/lab_lib.sh
. "$(dirname "$0")/lab_lib.sh"
need_lab ip jq setpriv cmp

open_lab kn$$
chmod 0777 "$work"
ip -n "$name-lan" addr add 198.51.100.3/24 dev ds1

# device FROM TEXT: a simulated device on the LAN that reports every probe, the only one running;
# its process in $device_pid once it listens.
device() {
  ip netns exec "$name-lan" "$sim" --verbose --from "$1" --answer "$2" >/dev/null \
    2>>"$work/probes-$1" &
  device_pid=$!
  pids+=("$device_pid")
  local start=$SECONDS
  until ip netns exec "$name-lan" ss -Hlun 'sport = :9981' | grep -q .; do
    ((SECONDS - start < 30)) || { fail "the device at $1 never listened"; break; }
    sleep 0.05
  done
}
stop() {
  kill "$@" 2>/dev/null || true
  wait "$@" 2>/dev/null || true
}
# search ARGS...: the tool as nobody on the tool host; its output in $work/out, its status in
# $status.
search() {
  status=0
  ip netns exec "$name-tool" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$tool" "$@" >"$work/out" 2>"$work/err" || status=$?
}
summary() { jq -c 'select(.type == "summary")' "$work/out"; }
# Runs 1, 3 and 4 end at the first answer (--limit 1): one device answers in each; run 2 looks
# for answers for a while, as only B may answer.
known=$work/known.json

device 198.51.100.2 'a-1'
a=$device_pid
search --limit 1 -t 20 -j --known "$known"
[ "$status" -eq 0 ] || fail "run 1: exit status $status: $(cat "$work/err")"
[ "$(summary | jq -c '[.devices[] | [.address, .new]], .missing')" = '[["198.51.100.2",true]]
[]' ] || fail "run 1: A should be new, nothing missing: $(summary)"
a_seen=$(jq -r '.devices[] | select(.address == "198.51.100.2") | .last_seen' "$known")
[ -n "$a_seen" ] || fail "run 1: A is not in the file"
jq -e '.devices | length == 1' "$known" >/dev/null || fail "run 1: the file holds more than A"

stop "$a"
device 198.51.100.3 'b-1'
b=$device_pid
search -t 1.5 -j --known "$known"
[ "$status" -eq 0 ] || fail "run 2: exit status $status"
[ "$(summary | jq -c '[.devices[] | [.address, .new]]')" = '[["198.51.100.3",true]]' ] ||
  fail "run 2: only B should answer, new: $(summary)"
[ "$(summary | jq -c '[.missing[] | [.address, .last_seen, .payload]]')" = \
  "[[\"198.51.100.2\",\"$a_seen\",\"a-1\"]]" ] ||
  fail "run 2: A should be missing, last seen $a_seen: $(summary)"
[ "$(jq -c '[.devices[] | .address]' "$known")" = '["198.51.100.2","198.51.100.3"]' ] ||
  fail "run 2: the file should hold A and B: $(cat "$known")"
[ "$(jq -r '.devices[0].last_seen' "$known")" = "$a_seen" ] ||
  fail "run 2: A's last-seen time in the file changed while it was away"

stop "$b"
device 198.51.100.2 'a-2'
a=$device_pid
search --limit 1 -t 20 -w -j --known "$known"
[ "$status" -eq 0 ] || fail "run 3: exit status $status"
[ "$(jq -c 'select(.type == "appeared") | [.address, .new]' "$work/out")" = \
  '["198.51.100.2",false]' ] || fail "run 3: A should appear, not new: $(cat "$work/out")"
[ "$(summary | jq -c '[.devices[] | [.address, .new]], [.missing[].address]')" = \
  '[["198.51.100.2",false]]
["198.51.100.3"]' ] || fail "run 3: A not new, B missing: $(summary)"
search --limit 1 -t 20 -w --known "$known"
grep -q '^appeared <198.51.100.2:[0-9]*> | a-2$' "$work/out" ||
  fail "run 4: A appears without 'new' in the line events: $(cat "$work/out")"
grep -q '^summary: 1 device, 1 present, 0 new, 1 missing, ' "$work/out" ||
  fail "run 4: the line summary counts new and missing: $(cat "$work/out")"

# A reader that goes away ends the run as it ends any filter, with status 141, and the files are
# saved all the same.
piped=0
ip netns exec "$name-tool" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$quick" -t 5 -l --known "$work/piped.json" --metrics "$work/piped.prom" 2>"$work/err" |
  head -c 3 >/dev/null || piped=${PIPESTATUS[0]}
[ "$piped" -eq 141 ] || fail "closed pipe: exit status $piped, not 141: $(cat "$work/err")"
# The reader is gone after the first answer; the run ends at the write of the second, after the
# save of the pass before it: the file must hold both.
jq -e '[.devices[] | [.address, .answers >= 2]] == [["198.51.100.2", true]]' "$work/piped.json" \
  >/dev/null || fail "closed pipe: the known file was not saved at the end: $(cat "$work/piped.json" 2>&1)"
[ -s "$work/piped.prom" ] || fail "closed pipe: no metrics file"
grep -q 'error' "$work/err" && fail "closed pipe: said '$(cat "$work/err")'"

# Refused runs: nothing may reach the device.
probes_before=$(grep -c '^device-sim: probe' "$work/probes-198.51.100.2" || true)
cp "$known" "$work/good.json"
head -c 150 "$work/good.json" >"$known"
cp "$known" "$work/damaged.json"
search -t 1.5 --known "$known"
[ "$status" -eq 1 ] || fail "damaged file: exit status $status, not 1"
[ "$(cat "$work/err")" = "device-search: cannot use known devices file '$known': not valid JSON; it is left as it is" ] ||
  fail "damaged file: said '$(cat "$work/err")'"
[ -s "$work/out" ] && fail "damaged file: wrote '$(cat "$work/out")'"
cmp -s "$known" "$work/damaged.json" || fail "damaged file: the file was changed"

cp "$work/good.json" "$known"
ip netns exec "$name-tool" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$tool" -t 30 -j --known "$known" >"$work/holder" 2>&1 &
holder=$!
# probes COUNT: true once the device has reported COUNT probes after those before the refused runs.
probes() { [ $(($(grep -c '^device-sim: probe' "$work/probes-198.51.100.2" || true) - probes_before)) -ge "$1" ]; }
# The holder has the file once its first probe is out.
start=$SECONDS
until probes 1; do
  ((SECONDS - start < 30)) || { fail "the holding run sent no probe"; break; }
  sleep 0.05
done
probes_held=$(grep -c '^device-sim: probe' "$work/probes-198.51.100.2" || true)
search -t 1.5 --known "$known"
kill -0 "$holder" 2>/dev/null || fail "file in use: the first run ended before the second was refused"
[ "$status" -eq 1 ] || fail "file in use: exit status $status, not 1"
[ "$(cat "$work/err")" = "device-search: known devices file '$known' is in use by another run" ] ||
  fail "file in use: said '$(cat "$work/err")'"
kill -TERM "$holder"
holder_status=0
wait "$holder" || holder_status=$?
[ "$holder_status" -eq 143 ] || fail "the holding run ended with $holder_status on SIGTERM, not 143"
jq -e '.devices | map(.address) == ["198.51.100.2","198.51.100.3"]' "$known" >/dev/null ||
  fail "the holding run did not write the file back on SIGTERM: $(cat "$known")"

# The refused runs sent nothing: the only probes after the damaged run are the holder's, once the
# device has reported them all.
holder_probes=$(jq -s '[.[] | select(.type == "summary")][0].probes' "$work/holder")
start=$SECONDS
until probes "$holder_probes" || ((SECONDS - start >= 10)); do sleep 0.05; done
probes_after=$(grep -c '^device-sim: probe' "$work/probes-198.51.100.2" || true)
[ "$probes_held" -gt "$probes_before" ] || fail "the device saw none of the holding run's probes"
[ $((probes_after - probes_before)) -eq "$holder_probes" ] ||
  fail "refused runs sent probes: the device saw $((probes_after - probes_before)), the holder sent $holder_probes"

[ "$failed" -eq 0 ] && echo "PASS: new and missing over three runs, a damaged file and a file in use refused"
exit "$failed"
