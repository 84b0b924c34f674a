#!/usr/bin/env bash
# Probing by interface on a tool host with two LANs: without options only the LAN of the default
# route is probed; --all-interfaces probes both and labels each answer with its interface;
# --interface probes only the named one; the same for an ordinary user; an interface that appears
# mid-run is probed within two passes, and a named one that disappears gives at most one failure;
# none of it needs a route.
# Every probe on the wire is the 13 bytes to 255.255.255.255:9981. Everything runs in a lab of
# private network namespaces, removed at the end.
# Usage: interfaces_test.sh LAB DEVICE_SEARCH DEVICE_SIM
set -euo pipefail
lab=$1 tool=$2 sim=$3

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/lab_lib.sh
. "$(dirname "$0")/lab_lib.sh"
need_lab ip tcpdump setpriv timeout

open_lab if$$ --two-lans
chmod 755 "$work"
tool_host=$name-tool

# A device on each LAN, and a capture of the probes that reach each LAN; the runs begin once
# both devices listen and both captures have begun.
ip netns exec "$name-lan" "$sim" --answer $'lan-1\n' &
pids+=($!)
ip netns exec "$name-lan2" "$sim" --answer $'lan-2\n' &
pids+=($!)
captures=()
for lan in lan:ds1 lan2:ds3; do
  ip netns exec "$name-${lan%%:*}" timeout 120 tcpdump -l -n -A -i "${lan#*:}" 'udp dst port 9981' \
    >"$work/probes-${lan%%:*}" 2>"$work/tcpdump-${lan%%:*}" &
  captures+=($!)
done
pids+=("${captures[@]}")
# ready: both devices listen on port 9981 and both captures have begun.
ready() {
  local lan
  for lan in lan lan2; do
    [ -n "$(ip netns exec "$name-$lan" ss -Hlun 'sport = :9981')" ] || return 1
    grep -q '^listening on' "$work/tcpdump-$lan" || return 1
  done
}
start=$SECONDS
until ready; do
  ((SECONDS - start < 30)) || { fail "the devices or the captures did not start"; exit 1; }
  sleep 0.05
done

# run NAME [setpriv arguments --] device-search arguments: --lines output to $work/NAME.
run() {
  local label=$1
  shift
  local as=()
  if [ "$1" = as-nobody ]; then
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    shift
  fi
  local status=0
  ip netns exec "$tool_host" "${as[@]}" timeout 30 "$tool" --lines "$@" >"$work/$label" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || fail "$label: exit status $status: $(cat "$work/$label")"
}

# expect NAME PATTERN...: every pattern is on some line; refuse NAME PATTERN: on none.
expect() {
  local label=$1
  shift
  for pattern in "$@"; do
    grep -qE "$pattern" "$work/$label" || fail "$label: no line matches '$pattern':"$'\n'"$(cat "$work/$label")"
  done
}
refuse() {
  ! grep -qE "$2" "$work/$1" || fail "$1: a line matches '$2':"$'\n'"$(cat "$work/$1")"
}

# The tool runs at short intervals (a pass every 0.25 s): -t 1 is about four passes. A run that
# expects both devices ends once both have answered.
run route -t 1
expect route '^<198\.51\.100\.2:[0-9]+> \| lan-1\\x0A$'
refuse route 'lan-2'

run all -a -n 2 -t 20
expect all '^ds0 <198\.51\.100\.2:[0-9]+> \| lan-1\\x0A$' '^ds2 <203\.0\.113\.2:[0-9]+> \| lan-2\\x0A$'
refuse all 'seek fail'

run named -i ds2 -t 1
expect named '^ds2 <203\.0\.113\.2:[0-9]+> \| lan-2\\x0A$'
refuse named 'lan-1'

run nobody as-nobody -a -n 2 -t 20
expect nobody '^ds0 <198\.51\.100\.2:[0-9]+> \| lan-1\\x0A$' '^ds2 <203\.0\.113\.2:[0-9]+> \| lan-2\\x0A$'
refuse nobody 'seek fail'

# until_true SECONDS COMMAND...: waits until COMMAND succeeds; false where SECONDS pass first.
until_true() {
  local bound=$1 start=$SECONDS
  shift
  until "$@"; do
    ((SECONDS - start < bound)) || return 1
    sleep 0.02
  done
}
# probes_on LAN: how many probes the capture on LAN has seen so far.
probes_on() { grep -c ' > 255\.255\.255\.255\.9981: UDP' "$work/probes-$1" || true; }
packets() { ip netns exec "$tool_host" cat "/sys/class/net/$1/statistics/tx_packets"; }
# seen_on LAN N: the capture on LAN has seen N probes; sent_out INTERFACE N: more than N packets
# left INTERFACE.
seen_on() { (($(probes_on "$1") >= $2)); }
sent_out() { (($(packets "$1") > $2)); }

# An interface that comes up mid-run is probed from one of the next two passes on: by the time
# the first LAN has seen two more probes.
ip netns exec "$tool_host" timeout 30 "$tool" -a >/dev/null 2>&1 &
late=$!
pids+=("$late")
before=$(probes_on lan)
until_true 20 seen_on lan $((before + 1)) || fail "no probe on the first LAN"
ip -n "$tool_host" link add late0 type veth peer name late1
# No IPv6 on it: the host's own solicitations would count as packets out of it.
ip -n "$tool_host" link set late0 addrgenmode none
ip -n "$tool_host" addr add 203.0.113.201/32 broadcast 255.255.255.255 dev late0
ip -n "$tool_host" link set late1 up
ip -n "$tool_host" link set late0 up
start_packets=$(packets late0)
seen=$(probes_on lan)
until_true 20 seen_on lan $((seen + 2)) || fail "the first LAN saw no two more probes"
now=$(packets late0)
((now > start_packets)) || fail "late0 got no probe within two passes ($start_packets -> $now packets)"
kill "$late"
wait "$late" || true

# A named interface that goes away mid-run gives one failure message, not one per pass: it goes
# after the first probe out of it, and the run goes on for several passes more. The count is
# taken once the earlier run has ended, so that only this run's probes can pass it.
sent_before=$(packets late0)
ip netns exec "$tool_host" timeout 30 "$tool" --lines -i late0 -t 2 >"$work/deleted" 2>&1 &
deleted=$!
until_true 20 sent_out late0 "$sent_before" || fail "no probe out of late0"
ip -n "$tool_host" link del late0
wait "$deleted" || true
failures=$(grep -c 'seek fail 2' "$work/deleted" || true)
((failures <= 1)) || fail "a deleted interface gave $failures failure messages:"$'\n'"$(cat "$work/deleted")"
grep -q 'seek fail 2, error: write udp .* on late0: ' "$work/deleted" ||
  fail "the failure does not name late0:"$'\n'"$(cat "$work/deleted")"

# Probing by interface needs no route, as a host that has none for the broadcast shows.
ip -n "$tool_host" route del default
run noroute -a -n 2 -t 20
expect noroute '^ds0 <198\.51\.100\.2:[0-9]+> \| lan-1\\x0A$' '^ds2 <203\.0\.113\.2:[0-9]+> \| lan-2\\x0A$'
refuse noroute 'seek fail'

# The captures end, and have written all they saw.
kill -INT "${captures[@]}"
wait "${captures[@]}" || true

# The probes as the LANs saw them: each the 13 bytes to 255.255.255.255:9981.
for lan in lan lan2; do
  headers=$(grep -c ' > 255\.255\.255\.255\.9981: UDP' "$work/probes-$lan" || true)
  bodies=$(grep -c 'Vantrell seek$' "$work/probes-$lan" || true)
  others=$(grep ' > .*: UDP' "$work/probes-$lan" | grep -vc ' > 255\.255\.255\.255\.9981: UDP, length 13$' || true)
  ((headers > 0)) || fail "no probe reached $lan"
  ((bodies == headers)) || fail "$lan: $headers probes, $bodies of them 'Vantrell seek'"
  ((others == 0)) || fail "$lan: $others datagrams to port 9981 that are not the probe"
done

[ "$failed" -eq 0 ] && echo "PASS: probes by route, by name and on all interfaces, as root and as nobody"
exit "$failed"
