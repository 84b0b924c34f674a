#!/usr/bin/env bash
# Probing targets on a routed lab: a near device on the tool's LAN, and a far LAN behind a router
# with an IPv4 and an IPv6 device. Without targets only the near device is found; a network, a
# host name, an IPv6 address, a directed broadcast and a target file each find the far devices;
# bad targets exit 2 and send nothing; a failing network is reported once, not once per address or
# pass; --rate paces the probes, each the 13-byte probe to a listed address, as many as the summary
# counts; on attached networks of addresses nobody holds, at --rate 1000, every address is probed
# in every pass; a long pass tells its progress on a terminal; a name that does not resolve is
# skipped and the others probed, within the run's time even where the resolver never answers.
# Everything runs in a lab of private network namespaces, removed at the end.
# Usage: targets_test.sh PART LAB DEVICE_SEARCH DEVICE_SIM, PART one of find, errors, pace,
# attached, names.
set -euo pipefail
part=$1 lab=$2 tool=$3 sim=$4

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/lab_lib.sh
. "$(dirname "$0")/lab_lib.sh"
need_lab ip tcpdump setpriv timeout unshare jq script socat

open_lab "tg${part:0:1}$$" --routed
chmod 755 "$work"
tool_host=$name-tool
export LC_ALL=C

# The devices: one on the tool's LAN, two behind the router.
ip -n "$name-far" addr add 203.0.113.20/24 dev ds6
ip -n "$name-far" addr add 2001:db8:2::20/64 dev ds6 nodad
ip netns exec "$name-lan" "$sim" --from 198.51.100.2 --answer $'near\n' &
pids+=($!)
ip netns exec "$name-far" "$sim" --from 203.0.113.20 --answer $'far-v4\n' &
pids+=($!)
ip netns exec "$name-far" "$sim" --from 2001:db8:2::20 --answer $'far-v6\n' &
pids+=($!)
# Everything the tool sends leaves by ds0. Each datagram is shown as it is captured.
ip netns exec "$tool_host" timeout 120 tcpdump --immediate-mode -l -n -tt -A -i ds0 \
  'udp dst port 9981' >"$work/sent" 2>"$work/capture" &
pids+=($!)

# Names resolve from this hosts file alone: the tool runs in a mount namespace of its own where it
# stands for /etc/hosts, and the resolver asks nothing but files. In $work/dns the resolver asks a
# name server after the file, one that never answers.
printf '%s\n' '127.0.0.1 localhost' '203.0.113.20 far-camera' '2001:db8:2::20 far-sensor' \
  >"$work/hosts"
printf 'hosts: files\n' >"$work/nsswitch.conf"
mkdir "$work/dns"
cp "$work/hosts" "$work/dns/hosts"
printf 'hosts: files dns\n' >"$work/dns/nsswitch.conf"
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >"$work/dns/resolv.conf"
cp "$work/dns/resolv.conf" "$work/resolv.conf"

# The runs begin once the devices listen and the capture has begun.
for ((tries = 0; tries < 300; tries++)); do
  listening=$(( $(ip netns exec "$name-lan" ss -Hlun 'sport = :9981' | wc -l) +
    $(ip netns exec "$name-far" ss -Hlun 'sport = :9981' | wc -l) ))
  [ "$listening" -ge 3 ] && grep -q '^listening on' "$work/capture" && break
  sleep 0.1
done

# run LABEL [as-nobody] ARGS...: device-search with ARGS in the tool host, its output (standard
# error too) to $work/LABEL and its exit status to $work/LABEL.status.
run() {
  local label=$1
  shift
  local as=()
  if [ "$1" = as-nobody ]; then
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    shift
  fi
  local status=0 started
  started=$(date +%s%N)
  ip netns exec "$tool_host" unshare --mount --propagation private sh -c \
    'for file in hosts nsswitch.conf resolv.conf; do mount --bind "$0/$file" "/etc/$file" || exit 99; done && exec "$@"' \
    "${resolver:-$work}" "${as[@]}" timeout 30 "$tool" "$@" \
    <"${stdin:-/dev/null}" >"$work/$label" 2>"$work/$label.err" || status=$?
  echo "$status" >"$work/$label.status"
  echo $(( ($(date +%s%N) - started) / 1000000 )) >"$work/$label.ms"
}

# within LABEL MS: the run took less than MS milliseconds; a generous bound, against a wait for
# ever or for the resolver's own 30 s.
within() {
  [ "$(cat "$work/$1.ms")" -lt "$2" ] || fail "$1: took $(cat "$work/$1.ms") ms"
}

# expect LABEL PATTERN...: every pattern is a whole line of its output; refuse LABEL PATTERN: none.
expect() {
  local label=$1
  shift
  for pattern in "$@"; do
    grep -qxE "$pattern" "$work/$label" || fail "$label: no line is '$pattern':"$'\n'"$(cat "$work/$label" "$work/$label.err")"
  done
}
refuse() {
  ! grep -qE "$2" "$work/$1" || fail "$1: a line matches '$2':"$'\n'"$(cat "$work/$1")"
}

# The datagrams the tool has sent so far, as "destination length" lines: all of them once a mark
# sent after them, to 192.0.2.1 where nobody is, has come through the capture; the marks are left
# out.
sent() {
  local mark="capture mark $EPOCHREALTIME" start=$SECONDS
  ip netns exec "$tool_host" bash -c "printf '$mark' >/dev/udp/192.0.2.1/9981"
  until grep -qF "$mark" "$work/sent"; do
    ((SECONDS - start < 20)) || { echo "FAIL: the capture never showed '$mark'" >&2; break; }
    sleep 0.02
  done
  awk '/ > .*: UDP, length/ && $5 != "192.0.2.1.9981:" { sub(/:$/, "", $5); print $5, $NF }' "$work/sent"
}

near='<198\.51\.100\.2:[0-9]+> \| near\\x0A'
far4='<203\.0\.113\.20:[0-9]+> \| far-v4\\x0A'
far6='<\[2001:db8:2::20\]:[0-9]+> \| far-v6\\x0A'

case $part in
find)
  run default --lines -t 0.6
  expect default "$near"
  refuse default 'far-v'

  run network --lines 203.0.113.16/28 -t 0.6
  expect network "$far4"
  refuse network 'near|far-v6|seek fail'

  run name --lines far-camera far-sensor -t 0.6
  expect name "$far4" "$far6"
  refuse name 'near|seek fail'

  run ipv6 --lines 2001:db8:2::20 -t 0.6
  expect ipv6 "$far6"
  refuse ipv6 'near|far-v4|seek fail'

  # A broadcast directed to the far LAN, which its router forwards.
  run directed --lines 203.0.113.255 -t 0.6
  expect directed "$far4"
  refuse directed 'near|seek fail'

  # The limited broadcast as well, where asked for.
  run limited --lines 255.255.255.255 203.0.113.20 -t 0.6
  expect limited "$near" "$far4"
  run interfaces --lines -i ds0 2001:db8:2::20 -t 0.6
  expect interfaces "ds0 $near" "ds0 $far6"
  refuse interfaces 'seek fail'

  printf '# the far LAN\n\n  203.0.113.20   # its camera\nfar-sensor\n' >"$work/list"
  stdin=$work/list run file --lines --target-file - -t 0.6
  expect file "$far4" "$far6"
  refuse file 'near'

  run nobody as-nobody --lines 203.0.113.16/28 -t 0.6
  expect nobody "$far4"

  # The default stream of a run with targets, byte for byte but for the device's port.
  run stream 203.0.113.20 -t 0.6
  port=$(sed -n 's/.*<203\.0\.113\.20:\([0-9]*\)>.*/\1/p' "$work/stream" | head -1)
  printf 'Search device, please wait (\xef\xbf\xa3\xe2\x96\xbd \xef\xbf\xa3)... \r\n\r\n<203.0.113.20:%s> | far-v4\n' \
    "$port" | cmp -s - "$work/stream" || fail "stream: $(od -c "$work/stream" | head -20)"

  for label in default network name ipv6 directed limited interfaces file nobody stream; do
    [ "$(cat "$work/$label.status")" = 0 ] || fail "$label: exit status $(cat "$work/$label.status")"
  done
  ;;

errors)
  # Bad targets: one line on standard error that names it, exit 2, nothing on standard output,
  # nothing sent.
  for ((i = 1; i <= 17; i++)); do echo "2001:db8:$i::/112"; done >"$work/many"
  printf '203.0.113.20\n# fine so far\n198.51.100.300\n' >"$work/bad-line"
  printf '203.0.113.20\n0xc6.0x33.0x64.0x0a\n' >"$work/hex"
  printf '\033]0;owned\007\033[2J\342\200\256exe.txt\n' >"$work/hostile"
  mkfifo "$work/fifo"
  while IFS='|' read -r message arguments; do
    read -r -a argv <<<"$arguments"
    run bad "${argv[@]//@/$work/}"
    [ "$(cat "$work/bad.status")" = 2 ] || fail "$arguments: exit status $(cat "$work/bad.status")"
    [ ! -s "$work/bad" ] || fail "$arguments: wrote '$(cat "$work/bad")'"
    printf 'device-search: %s\n' "${message//@/$work/}" | cmp -s - "$work/bad.err" ||
      fail "$arguments: said '$(cat "$work/bad.err")', expected 'device-search: $message'"
  done <<'CASES'
target '198.51.100.0/33': an IPv4 prefix length is 0 to 32|198.51.100.0/24 198.51.100.0/33
target '2001:db8::/64': an IPv6 network may be /112 (65,536 addresses) at most|2001:db8::/64
target 'no-such-device': Name or service not known|-t 1 no-such-device
target 'fe80::1%nosuch': no interface named 'nosuch'|fe80::1%nosuch
target '198.51.100.300' ('@bad-line' line 3): not an IPv4 address|--target-file @bad-line
targets: 1114112 addresses, more than the 1048576 one run probes|--target-file @many
option --target-file '@none': No such file or directory|--target-file @none 203.0.113.20
target '0x7f000001': not an IPv4 address|-t 1 0x7f000001
target '0x7f.1': not an IPv4 address|203.0.113.20 0x7f.1
target '0xc6.0x33.0x64.0x0a' ('@hex' line 2): not an IPv4 address|--target-file @hex
target '\x1B]0;owned\x07\x1B[2J\xE2\x80\xAEexe.txt' ('@hostile' line 1): not an address, a network or a host name|--target-file @hostile
option --target-file '@fifo': not read to its end within the run's time (-t)|-t 1 --target-file @fifo
CASES
  # The FIFO nobody writes to held the run no longer than its time.
  within bad 10000
  [ -z "$(sent)" ] || fail "bad targets sent datagrams:"$'\n'"$(sent)"

  # No route to a network: each pass fails at every address, and says so once. A router's
  # address with no device: its port unreachable, which comes back after each pass, said once.
  ip -n "$tool_host" -6 route add unreachable 2001:db8:dead::/64
  run failing --lines --rate 1000 2001:db8:dead::/120 203.0.113.1 -t 2.5
  for pattern in 'seek fail 2, error: write udp \[::\]:[0-9]+->\[2001:db8:dead::\]:9981: sendto: No route to host' \
    'seek fail 2, error: write udp 0\.0\.0\.0:[0-9]+->203\.0\.113\.1:9981: sendto: Connection refused'; do
    count=$(grep -cxE "$pattern" "$work/failing" || true)
    [ "$count" = 1 ] || fail "failing: $count lines of '$pattern':"$'\n'"$(cat "$work/failing")"
  done
  [ "$(grep -c 'seek fail' "$work/failing")" = 2 ] || fail "failing: $(cat "$work/failing")"
  [ "$(sent | grep -c '^203\.0\.113\.1\.9981 ')" = 2 ] || fail "203.0.113.1 not probed in each of 2 passes"
  ;;

pace)
  # --rate 50 over a /24, as an ordinary user: each probe to the next host of the network, in
  # order, as many as the summary counts.
  run pace as-nobody --json --rate 50 203.0.113.0/24 -t 3.2
  jq -e 'select(.type == "summary") | .targets == 254' "$work/pace" >/dev/null ||
    fail "pace: no summary of 254 targets: $(tail -1 "$work/pace")"
  probes=$(jq -r 'select(.type == "summary") | .probes' "$work/pace")
  sent >"$work/pace-sent"
  [ "$(wc -l <"$work/pace-sent")" = "$probes" ] ||
    fail "pace: the summary counts $probes probes, $(wc -l <"$work/pace-sent") were sent"
  expected=$(for ((i = 1; i <= probes; i++)); do echo "203.0.113.$i.9981 13"; done)
  [ "$(cat "$work/pace-sent")" = "$expected" ] || fail "pace: sent"$'\n'"$(cat "$work/pace-sent")"
  # The rate as measured on the wire: reported, not asserted, as the machine may be busy.
  awk '/ > 203\.0\.113\.[0-9]+\.9981: UDP/ { t[n++] = $1 }
    END { if (n > 1) printf "pace: %d probes in %.3f s: %.1f probes/s (asked: 50)\n", n, t[n-1] - t[0], (n - 1) / (t[n-1] - t[0]) }' \
    "$work/sent"

  # A long pass tells its progress on standard error where that is a terminal (a pseudo-terminal
  # of script here), never on standard output.
  ip netns exec "$tool_host" script -qec \
    "'$tool' --rate 10 203.0.113.0/24 -t 1.5 >'$work/progress.out'" "$work/progress.tty" \
    >/dev/null </dev/null || fail "progress: the run under script failed"
  expect_line='device-search: 0 of 254 addresses probed in this pass, about 26 s to go at --rate 10'
  tr -d '\r' <"$work/progress.tty" | grep -qxF "$expect_line" ||
    fail "progress: no line '$expect_line' on the terminal:"$'\n'"$(cat -v "$work/progress.tty")"
  ! grep -q 'addresses probed' "$work/progress.out" || fail "progress: on standard output"
  # Not where standard error is a file.
  run quiet --rate 10 203.0.113.0/24 -t 1.5
  ! grep -q 'addresses probed' "$work/quiet.err" || fail "progress: in a file"
  ;;
attached)
  # Directly attached networks full of addresses nobody holds: probes to them wait in the send
  # buffer while their address lookups last, seconds, and fill it. As an ordinary user at
  # --rate 1000, every address is still probed once in every pass, the last ones too: the lan
  # host's address and devices near the start and at the end of each range (the router at .254).
  ip -n "$name-lan" addr add 2001:db8::3/64 dev ds1 nodad
  ip -n "$name-lan" addr add 2001:db8::fe/64 dev ds1 nodad
  run attached as-nobody --json --rate 1000 198.51.100.0/24 2001:db8::/120 -t 7
  sent | awk -v out="$work/passes" '
    $1 == "198.51.100.2.9981" { if (started) print lan6, last4, last6 > out; started = 1; lan6 = last4 = last6 = 0 }
    $1 == "2001:db8::3.9981" { lan6++ }
    $1 == "198.51.100.254.9981" { last4++ }
    $1 == "2001:db8::fe.9981" { last6++ }'
  [ "$(wc -l <"$work/passes")" -ge 2 ] ||
    fail "attached: fewer than 2 whole passes in 7 s:"$'\n'"$(cat "$work/passes")"
  [ -z "$(grep -v '^1 1 1$' "$work/passes")" ] ||
    fail "attached: a pass did not probe 2001:db8::3, 198.51.100.254 and 2001:db8::fe once each" \
      "(each pass: their probes):"$'\n'"$(cat "$work/passes")"$'\n'"$(grep -v answer "$work/attached")"
  [ "$(cat "$work/attached.status")" = 0 ] || fail "attached: exit status $(cat "$work/attached.status")"
  ;;
names)
  # A name that does not resolve is said once and skipped, the others are probed, and the summary
  # lists it.
  run skipped --json -t 1 far-camera nosuch.example far-sensor nosuch.example
  printf '%s\n' "device-search: target 'nosuch.example': Name or service not known (skipped)" |
    cmp -s - "$work/skipped.err" || fail "skipped: said '$(cat "$work/skipped.err")'"
  jq -se '(map(select(.type == "answer") | .payload) | sort == ["far-v4\n", "far-v6\n"]) and
    (.[-1].unresolved == ["nosuch.example"]) and (.[-1].targets == 2)' "$work/skipped" >/dev/null ||
    fail "skipped: $(cat "$work/skipped")"
  [ "$(cat "$work/skipped.status")" = 0 ] || fail "skipped: exit status $(cat "$work/skipped.status")"

  run events -w -t 1 far-camera nosuch.example
  expect events 'summary: .*, unresolved: nosuch\.example'

  # With nothing left to probe, each name is said, the run ends with status 2 and sends nothing.
  before=$(sent | wc -l)
  run none -t 1 nosuch.example other.example
  printf '%s\n' "device-search: target 'nosuch.example': Name or service not known" \
    "device-search: target 'other.example': Name or service not known" |
    cmp -s - "$work/none.err" || fail "none: said '$(cat "$work/none.err")'"
  [ "$(cat "$work/none.status")" = 2 ] || fail "none: exit status $(cat "$work/none.status")"
  [ ! -s "$work/none" ] || fail "none: wrote '$(cat "$work/none")'"
  [ "$(sent | wc -l)" = "$before" ] || fail "none: datagrams sent:"$'\n'"$(sent)"

  # A name server that takes every query and never answers: names are looked up at once, for half
  # the run's time, and the name that resolved is probed in the other half.
  ip netns exec "$tool_host" socat -u UDP4-RECV:53,bind=127.0.0.1 OPEN:/dev/null &
  pids+=($!)
  for ((tries = 0; tries < 50; tries++)); do
    [ -n "$(ip netns exec "$tool_host" ss -Hlun 'sport = :53')" ] && break
    sleep 0.1
  done
  silent=(far-camera)
  for ((i = 1; i <= 20; i++)); do silent+=("never-$i.example"); done
  resolver=$work/dns run silent --lines -t 2 "${silent[@]}"
  expect silent "$far4"
  [ "$(grep -c "^device-search: target 'never-[0-9]*\.example': no answer from the name resolver in time (skipped)\$" "$work/silent.err")" = 20 ] ||
    fail "silent: said '$(cat "$work/silent.err")'"
  [ "$(cat "$work/silent.status")" = 0 ] || fail "silent: exit status $(cat "$work/silent.status")"
  within silent 10000
  echo "names: -t 2 with 20 names the resolver never answers: ended after $(cat "$work/silent.ms") ms"

  resolver=$work/dns run silent-only -t 1 never.example
  [ "$(cat "$work/silent-only.status")" = 2 ] ||
    fail "silent-only: exit status $(cat "$work/silent-only.status")"
  within silent-only 10000
  echo "names: -t 1 with one name the resolver never answers: ended after $(cat "$work/silent-only.ms") ms"
  ;;
esac

# Every datagram the tool sent: the 13-byte probe to an address that was listed.
bodies=$(grep -c 'Vantrell seek$' "$work/sent" || true)
headers=$(sent | wc -l)
[ "$bodies" = "$headers" ] || fail "$headers datagrams sent, $bodies of them 'Vantrell seek'"
listed='255\.255\.255\.255|203\.0\.113\.([1-9][0-9]?|1[0-9][0-9]|2[0-4][0-9]|25[0-5])|2001:db8:2::20'
[ "$part" != attached ] || listed='198\.51\.100\.([1-9][0-9]?|1[0-9][0-9]|2[0-4][0-9]|25[0-4])|2001:db8::[0-9a-f]{0,2}'
others=$(sent | grep -vcE "^($listed)\.9981 13\$" || true)
[ "$others" = 0 ] || fail "datagrams to addresses never listed:"$'\n'"$(sent)"

[ "$failed" -eq 0 ] && echo "PASS: targets ($part) on a routed lab"
exit "$failed"
