#!/usr/bin/env bash
# The metrics file (--metrics) of a watch run with --gone-after 1, against a device that answers
# and then falls quiet, with the tool as an ordinary user: every version of the file that a reader
# can see passes `promtool check metrics`; the device is 1 while it answers and 0 once it is gone;
# and node_exporter's textfile collector, reading the file through a link as the systemd unit sets
# it up, serves it with no scrape error. node_exporter listens on loopback inside the lab.
# Usage: metrics_test.sh LAB DEVICE_SEARCH DEVICE_SIM
set -euo pipefail
lab=$1 tool=$2 sim=$3

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/lab_lib.sh
. "$(dirname "$0")/lab_lib.sh"
need_lab ip setpriv curl
need_site_tools promtool prometheus-node-exporter

open_lab mx$$
chmod 0755 "$work"
mkdir -m 0777 "$work/run" "$work/textfile"

as_nobody() { ip netns exec "$name-tool" setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

metrics=$work/run/metrics.prom
ln -s "$metrics" "$work/textfile/device-search-ds0.prom"

ip netns exec "$name-lan" "$sim" --answer 'a-1' >/dev/null 2>&1 &
device=$!
pids+=("$device")
as_nobody prometheus-node-exporter --web.listen-address=127.0.0.1:9100 \
  --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$work/textfile" >"$work/node-exporter.log" 2>&1 &
pids+=($!)
# The run's time is for the tool alone: node_exporter, slow to start on a busy machine, serves
# before the run begins.
start=$SECONDS
until ip netns exec "$name-tool" curl -sf -o /dev/null http://127.0.0.1:9100/metrics; do
  ((SECONDS - start < 30)) || { fail "node_exporter never served: $(cat "$work/node-exporter.log")"; break; }
  sleep 0.05
done
# The tool runs at short intervals: a pass every 0.25 s, so -t 4 is some 16 passes.
as_nobody "$tool" -w -j --gone-after 1 -t 4 --metrics "$metrics" >"$work/events" 2>&1 &
search=$!
pids+=("$search")

# Reads the file as often as it can while the run lasts, keeping each version seen once.
reads=0
versions=0
quieted=false
scraped=false
up_seen=""
while kill -0 "$search" 2>/dev/null; do
  if cp "$metrics" "$work/read" 2>/dev/null; then
    reads=$((reads + 1))
    if ! cmp -s "$work/read" "$work/last" 2>/dev/null; then
      versions=$((versions + 1))
      cp "$work/read" "$work/last"
      promtool check metrics <"$work/read" >"$work/promtool" 2>&1 ||
        fail "version $versions does not pass promtool: $(cat "$work/promtool")"
      up=$(sed -n 's/^device_search_device_up{address="198.51.100.2",[^}]*} //p' "$work/read")
      [ -n "$up" ] && [ "${up_seen: -1}" != "$up" ] && up_seen+=$up
    fi
  fi
  if ! $scraped && [ "${up_seen: -1}" = 1 ]; then
    ip netns exec "$name-tool" curl -sf http://127.0.0.1:9100/metrics >"$work/scrape" &&
      scraped=true
  fi
  # Quiet once node_exporter has served it up and the file has changed a few times: gone when the
  # second probe after that is sent.
  if ! $quieted && $scraped && [ "$versions" -ge 3 ]; then
    kill -USR1 "$device"
    quieted=true
  fi
  sleep 0.05
done
wait "$search" || fail "the run ended with status $?"

[ "$up_seen" = 10 ] || fail "device_search_device_up went '$up_seen', not 1 then 0"
[ "$versions" -ge 4 ] || fail "only $versions versions of the file in $reads reads"
promtool check metrics <"$metrics" || fail "the last file does not pass promtool"
grep -qx 'device_search_device_up{address="198.51.100.2",zone="",interface="ds0"} 0' \
  "$metrics" || fail "the last file does not show the device gone: $(cat "$metrics")"
grep -qx 'device_search_device_info{address="198.51.100.2",zone="",interface="ds0",mac="[0-9a-f:]\{17\}",vendor="[^"]*",name="",off_subnet="false",expected_network=""} 1' \
  "$metrics" || fail "the last file does not say who the device is: $(cat "$metrics")"
grep -q '"type":"gone","time":' "$work/events" || fail "no gone event: $(cat "$work/events")"

$scraped || fail "node_exporter could not be scraped: $(cat "$work/node-exporter.log")"
grep -qx 'node_textfile_scrape_error 0' "$work/scrape" ||
  fail "node_exporter reports a scrape error: $(grep textfile "$work/scrape")"
grep -qx 'device_search_device_up{address="198.51.100.2",interface="ds0",zone=""} 1' \
  "$work/scrape" || fail "node_exporter does not serve the device: $(grep device_search "$work/scrape")"
grep -q '^device_search_probes_total [1-9]' "$work/scrape" ||
  fail "node_exporter does not serve the probes"

[ "$failed" -eq 0 ] &&
  echo "PASS: $versions versions in $reads reads, each valid; device up 1 then 0; served by node_exporter"
exit "$failed"
