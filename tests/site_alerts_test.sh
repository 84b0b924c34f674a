#!/usr/bin/env bash
# The shipped alert rules in a real Prometheus, against the real chain a site runs: two simulated
# devices, the tool (--watch --known --metrics, as an ordinary user), node_exporter's textfile
# collector reading the file through a link, and Prometheus scraping it every second, all on
# loopback inside a lab of private network namespaces. The rules' durations are shortened (15 s
# of silence, longer than the tool's restart here; 3 s of `for`). One device falls quiet: DeviceGone fires for it and only it, and
# stays firing, with the same start, across a kill -9 of the tool, the link removed as the unit
# does, and a restart. Then the tool stops: DeviceSearchDown fires.
# Usage: site_alerts_test.sh LAB DEVICE_SEARCH DEVICE_SIM RULES
set -euo pipefail
lab=$1 tool=$2 sim=$3 rules=$4

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/lab_lib.sh
. "$(dirname "$0")/lab_lib.sh"
need_lab ip setpriv curl jq
need_site_tools prometheus prometheus-node-exporter

open_lab sa$$
chmod 0755 "$work"
mkdir -m 0777 "$work/run" "$work/state"
mkdir "$work/textfile" "$work/tsdb"
kept=198.51.100.10 quiet=198.51.100.11
for address in $kept $quiet; do ip -n "$name-lan" addr add "$address/24" dev ds1; done

in_tool() { ip netns exec "$name-tool" "$@"; }

# The rules with the durations of a test; each change must take, or the test would try the
# shipped durations.
sed -e 's/ > 300$/ > 15/' -e 's/for: 5m$/for: 3s/' \
  -e 's/changes(device_search_probes_total\[5m\])/changes(device_search_probes_total[6s])/' \
  "$rules" >"$work/rules.yml"
[ "$(diff "$rules" "$work/rules.yml" | grep -c '^>')" -eq 3 ] ||
  { fail "the rules' durations were not all shortened: $(diff "$rules" "$work/rules.yml")"; exit 1; }
cat >"$work/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $work/rules.yml
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:9100']
CONFIG

declare -A devices
for address in $kept $quiet; do
  ip netns exec "$name-lan" "$sim" --from "$address" --answer "device $address" >/dev/null 2>&1 &
  devices[$address]=$!
  pids+=($!)
done
metrics=$work/run/metrics.prom
link=$work/textfile/device-search-ds0.prom
watcher=
# start_watcher: as the unit starts it, with the link to its metrics made.
start_watcher() {
  ip netns exec "$name-tool" setpriv --reuid=nobody --regid=nogroup --clear-groups "$tool" --watch --gone-after 1 \
    --interface ds0 --known "$work/state/known.json" --metrics "$metrics" >>"$work/events" 2>&1 &
  watcher=$!
  pids+=("$watcher")
  ln -sfn "$metrics" "$link"
}
start_watcher
ip netns exec "$name-tool" prometheus-node-exporter --web.listen-address=127.0.0.1:9100 --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$work/textfile" >"$work/node-exporter.log" 2>&1 &
pids+=($!)
ip netns exec "$name-tool" prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address=127.0.0.1:9090 >"$work/prometheus.log" 2>&1 &
pids+=($!)

api() { in_tool curl -sf "http://127.0.0.1:9090/api/v1/$1" "${@:2}"; }
# query EXPR: the instant vector's samples, one "labels value" line each.
query() {
  api query --data-urlencode "query=$1" | jq -r '.data.result[] | "\(.metric | tojson) \(.value[1])"'
}
# The firing alerts, one line each: name, address (or -), instance, start.
firing() {
  api alerts | jq -r '.data.alerts[] | select(.state == "firing") |
    "\(.labels.alertname) \(.labels.address // "-") \(.labels.instance) \(.activeAt)"'
}
# Every look at the alerts goes through here: the device that answers never has one, and once
# DeviceGone fires for the quiet device its start stays the same.
gone_since=
look() {
  firing >"$work/firing" || return 1
  if grep -q "^DeviceGone $kept " "$work/firing"; then
    fail "DeviceGone fired for $kept, which answers: $(cat "$work/firing")"
  fi
  local since
  since=$(sed -n "s/^DeviceGone $quiet [^ ]* //p" "$work/firing")
  if [ -n "$gone_since" ] && [ "$since" != "$gone_since" ]; then
    fail "DeviceGone for $quiet went from the start $gone_since to '$since'"
  fi
  [ -n "$since" ] && gone_since=$since
  return 0
}
# await SECONDS WHAT COMMAND...: looks at the alerts and runs the command every 0.2 s until it
# succeeds; fails (and the test ends) after SECONDS.
await() {
  local limit=$1 what=$2 start=$SECONDS
  shift 2
  until look && "$@" >/dev/null 2>&1; do
    if ((SECONDS - start >= limit)); then
      fail "no $what within $limit s; firing: $(cat "$work/firing"); $(tail -n 3 "$work/prometheus.log")"
      exit 1
    fi
    sleep 0.2
  done
  echo "$what after $((SECONDS - start)) s"
}
up_is() { [ "$(query "device_search_device_up{address=\"$1\"}" | cut -d ' ' -f 2)" = "$2" ]; }
is_firing() { grep -q "^$1 " "$work/firing"; }
none() { [ -z "$(query "$1")" ]; }

await 60 "both devices up in Prometheus" eval 'up_is $kept 1 && up_is $quiet 1'
kill -USR1 "${devices[$quiet]}"
quieted=$(date +%s.%N)
await 30 "DeviceGone for $quiet" is_firing "DeviceGone $quiet"
fired=$(date +%s.%N)

# A crash, the link removed as the unit's stop does, and a restart once Prometheus has seen the
# series go.
kill -KILL "$watcher"
wait "$watcher" 2>/dev/null || true
rm -f "$link"
await 15 "the watcher's series gone from Prometheus" none device_search_probes_total
is_firing "DeviceGone $quiet" || fail "DeviceGone for $quiet ended with the watcher's series"
start_watcher
await 30 "the restarted watcher's device up" up_is $kept 1
await 30 "$quiet down again after the restart" up_is $quiet 0
is_firing "DeviceGone $quiet" || fail "DeviceGone for $quiet did not hold across the restart"
firing_devices=$(grep -c '^DeviceGone ' "$work/firing" || true)
[ "$firing_devices" -eq 1 ] || fail "DeviceGone fires $firing_devices times: $(cat "$work/firing")"

kill -0 "$watcher" 2>/dev/null ||
  fail "the restarted watcher ended: $(tail -n 5 "$work/events")"
kill -TERM "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
rm -f "$link"
stopped=$(date +%s.%N)
await 30 "DeviceSearchDown" is_firing "DeviceSearchDown - 127.0.0.1:9100"
down=$(date +%s.%N)

grep -q "\"type\":\"gone\"" "$work/events" 2>/dev/null || grep -q "gone" "$work/events" ||
  fail "the watcher reported no device gone: $(tail -n 5 "$work/events")"
[ "$failed" -eq 0 ] && printf 'PASS: DeviceGone %.1f s after the device fell quiet, held across kill -9 and restart; DeviceSearchDown %.1f s after the stop\n' \
  "$(echo "$fired - $quieted" | bc)" "$(echo "$down - $stopped" | bc)"
exit "$failed"
