#!/usr/bin/env bash
# lab/lab end to end: a run's tool finds the simulated devices of an ordinary network, each answer
# on a line of its own, and the run leaves the host's namespaces and links as they were, whether
# its time runs out or it is interrupted; a second run of one name is refused without harm to the
# first; devices go quiet and come back; a second LAN is probed only where the tool sends, and the
# awkward devices show there; up and down say what they did, down ends a device a shell started
# as an ordinary end, and a failed up leaves nothing behind.
# Each part runs in labs of its own names, so that the parts can run side by side.
# Usage: lab_test.sh PART LAB DEVICE_SEARCH DEVICE_SEARCH_QUICK DEVICE_SIM, PART one of timed,
# interrupted, shared, lans, up; DEVICE_SEARCH_QUICK is the tool at short intervals, for the runs
# that wait for passes of probes.
set -u
part=$1
lab=$2
tool=$3
quick=$4
sim=$5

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

name=lt-$part-$$
links_before=$(ip -br link)
options=(--name "$name" --tool "$quick" --sim "$sim")

# How often $1 appears in file $2.
count() { grep -aoF -- "$1" "$2" | wc -l; }

# Runs "$@" every 0.1 s until it succeeds, for at most $1 seconds; fails where it never does.
await() {
  local limit=$1 tries
  shift
  for ((tries = 0; tries < limit * 10; tries++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Runs "$@" without a pause until it succeeds, for at most $1 seconds: for a moment that passes
# quickly.
await_closely() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
  done
}

# True once process $1 runs the lab, not a copy of this shell forked for it any more (a signal
# before that would run this script's own EXIT trap in the copy), nor the env that starts it.
# shellcheck disable=SC2317 # called through await_closely
runs_lab() {
  local command
  command=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null)
  [[ "$command" == *"$lab run"* && "$command" != "env --default-signal"* ]]
}

# True once process $1, a child of this script, has ended.
# shellcheck disable=SC2317 # called through await
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# True once $1 appears in file $3 at least $2 times.
# shellcheck disable=SC2317 # called through await
seen() { [ "$(count "$1" "$3")" -ge "$2" ]; }

# ip complains on standard error about a namespace another test has half made or half removed.
namespaces_of() { ip netns list 2>/dev/null | grep -oE "^$1-[a-z0-9]+" | sort | paste -sd' ' -; }


# The namespaces "$@" of lab $name, as namespaces_of lists them.
sorted_names() { printf "$name-%s\n" "$@" | sort | paste -sd' ' -; }

# True once namespace $1 exists.
# shellcheck disable=SC2317 # called through await
namespace_made() { [ -e "/run/netns/$1" ]; }

# The processes of process group $1, each with what it waits on.
process_group() { ps -e -o pid,pgid,stat,wchan:24,args | awk -v group="$1" 'NR == 1 || $2 == group'; }

# interrupted NAME WHEN: the run of lab NAME, started in the background as $run, was sent Ctrl-C
# WHEN: it ends with 130, says nothing but its own lines and leaves nothing behind, neither
# namespaces nor its claim on the name; what it left goes, so that no later case trips on it.
interrupted() {
  local case_name=$1 when=$2 status
  if ! await 60 ended "$run"; then
    fail "run interrupted $when: did not end: $(cat "$dir/err")"$'\n'"$(process_group "$run")"
    kill -TERM -- "-$run"
  fi
  wait "$run"
  status=$?
  [ "$status" -eq 130 ] || fail "run interrupted $when: exit status $status, expected 130: $(cat "$dir/err")"
  grep -vE '^(lab: .*)?$' "$dir/err" && fail "run interrupted $when: the lines above on standard error"
  [ -z "$(namespaces_of "$case_name")" ] || fail "run interrupted $when: left $(namespaces_of "$case_name")"
  [ ! -e "/run/device-search-lab/$case_name" ] || fail "run interrupted $when: left its claim on the name"
  "$lab" down "$case_name" >/dev/null 2>&1 || true
}

case $part in
timed)
  # A timed run of the demo, with the tool itself: every device answers, each answer on its own
  # line (the multi-line one on three), and there is nothing else: no failure, no answer run into
  # another.
  "$lab" run --seconds 5 "${options[@]}" --tool "$tool" >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" -eq 0 ] || fail "timed run: exit status $status: $(cat "$dir/err")"
  [ "$(head -n 2 "$dir/out")" = "$(printf 'Search device, please wait (\357\277\243\342\226\275 \357\277\243)... \r\n\r')" ] ||
    fail "timed run: no banner first: $(head -n 2 "$dir/out")"
  for expected in '<198.51.100.10:' '<198.51.100.11:' '<[2001:db8::10]:' '<[fe80::10%ds0]:' \
    '<198.51.100.20:' '<198.51.100.21:' '<198.51.100.22:' '<198.51.100.23:'; do
    grep -qF -- "$expected" "$dir/out" || fail "timed run: no '$expected' in the output"
  done
  tail -n +3 "$dir/out" | grep -avxE '<(198\.51\.100\.[0-9]+|\[2001:db8::10\]|\[fe80::10%ds0\]):[0-9]+> \| (VT-220 hall-camera fw 2\.4\.1|name: store-room|VT-400 (roof-sensor over IPv6|door-panel over link-local IPv6)|VT-100 sensor)|model: VT-310|serial: 00-1A-7C-42' &&
    fail "timed run: the lines above are not answers of the demo's devices"
  grep -qF "lab: lab '$name' has 8 simulated devices; device-search runs for 5 seconds" "$dir/err" ||
    fail "timed run: said '$(head -n 1 "$dir/err")'"
  grep -qxF "lab: device-search ended with exit status 0" "$dir/err" ||
    fail "timed run: did not say how the tool ended: $(cat "$dir/err")"

  # A timed run ends with the tool's own status and says it: where nothing answered (a target with
  # no device) or the tool failed (a --known file it can't write), not as if all went well.
  while IFS='|' read -r expected said arguments; do
    # shellcheck disable=SC2086 # the arguments are meant to be split
    "$lab" run --seconds 1 --devices 1 "${options[@]}" -- $arguments >"$dir/out" 2>"$dir/err"
    status=$?
    [ "$status" -eq "$expected" ] || fail "run -- $arguments: exit status $status, expected $expected"
    grep -qxF "lab: $said" "$dir/err" || fail "run -- $arguments: said '$(cat "$dir/err")'"
  done <<CASES
3|device-search ended with exit status 3: no device answered|203.0.113.99
1|device-search ended with exit status 1|--known $dir/no-such-folder/known.json
CASES
  ;;

interrupted)
  # An interrupted run cleans up too, and says nothing but its own lines, however early Ctrl-C
  # comes: at once, while it checks its options; the moment its claim on the name appears; while it
  # makes its hosts; while it starts devices; while the tool runs. Job control gives the run a
  # process group of its own that takes SIGINT, as Ctrl-C sends it; a plain background job would
  # ignore it. The run starts with SIGINT's default action, as a command typed at a terminal does,
  # whatever this test inherited (a shell ignores for good a signal ignored when it starts). Each
  # case has a lab name of its own.
  number=0
  for when in 'at once' 'as its claim appears' 'while it makes its hosts' \
    'while it starts devices' 'while the tool runs'; do
    number=$((number + 1))
    case_name=lt-i$number-$$
    set -m
    env --default-signal=INT "$lab" run "${options[@]}" --name "$case_name" >"$dir/out" 2>"$dir/err" &
    run=$!
    set +m
    case $when in
      'at once') await_closely 30 runs_lab "$run" ;;
      # The claim is made in a moment.
      'as its claim appears') await_closely 30 test -d "/run/device-search-lab/$case_name" ;;
      'while it makes its hosts') await 30 namespace_made "$case_name-tool" ;;
      'while it starts devices') await 30 namespace_made "$case_name-d1" ;;
      'while the tool runs') await 30 grep -q 'device-search runs' "$dir/err" ;;
    esac || fail "run to be interrupted $when: never got there: $(cat "$dir/err")"
    kill -INT -- "-$run"
    interrupted "$case_name" "$when"
  done

  # Ctrl-C while a command of the run is at work, here ip making the run's second namespace, held
  # until Ctrl-C has come: the command is not cut short (it would leave its work half done, or its
  # output cut off), and the run still ends with 130, its own lines and nothing left behind.
  mkdir "$dir/held"
  cat >"$dir/held/ip" <<HELD
#!/bin/sh
if [ "\$*" = "netns add $name-lan" ]; then
  mkdir "$dir/held-busy"
  while [ ! -e "$dir/held-go" ]; do sleep 0.05; done
  touch "$dir/held-done"
fi
exec $(command -v ip) "\$@"
HELD
  chmod +x "$dir/held/ip"
  set -m
  PATH=$dir/held:$PATH env --default-signal=INT "$lab" run "${options[@]}" >"$dir/out" 2>"$dir/err" &
  run=$!
  set +m
  await 30 test -d "$dir/held-busy" || fail "held ip: the run never made its namespace $name-lan"
  kill -INT -- "-$run"
  touch "$dir/held-go"
  interrupted "$name" 'while ip worked'
  [ -e "$dir/held-done" ] || fail "run interrupted while ip worked: Ctrl-C cut ip short"
  ;;

shared)
  # Two runs of one name: the second is refused for the true reason and removes nothing, the first
  # goes on to its end. Meanwhile device 1 goes quiet and comes back. The first run has a
  # misaddressed device too, and shows hardware addresses: each device is a host of its own, with
  # an address of its own counted up from --device-mac. The misaddressed one is marked off the
  # subnet, and shows no hardware address but its own (the tool host has no neighbour entry
  # outside its subnet; what the tool reads from frames is the device's own).
  "$lab" run --seconds 12 --misaddressed --device-mac 00:1a:7c:42:00:01 "${options[@]}" -- --mac \
    >"$dir/first" 2>"$dir/first-err" &
  first=$!
  await 20 seen '<198.51.100.11:' 1 "$dir/first" || fail "first run: no answers: $(cat "$dir/first-err")"
  "$lab" run --seconds 1 "${options[@]}" >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" -eq 1 ] || fail "second run: exit status $status, expected 1"
  grep -qF "lab: the name '$name' is taken by a lab/lab run still running (process $first)" "$dir/err" ||
    fail "second run: said '$(cat "$dir/err")'"
  [ "$(namespaces_of "$name")" = "$(sorted_names lan tool d{1..9})" ] ||
    fail "second run: the first run's namespaces are now '$(namespaces_of "$name")'"

  "$lab" quiet "$name" 1 >"$dir/out" 2>&1 || fail "quiet: $(cat "$dir/out")"
  quiet=$(count '<198.51.100.10:' "$dir/first")
  # Three more answers of device 2 span two probes sent after device 1 went quiet; an answer of
  # device 1 to a probe sent before may still come in.
  await 20 seen '<198.51.100.11:' $(($(count '<198.51.100.11:' "$dir/first") + 3)) "$dir/first" ||
    fail "quiet: device 2 stopped answering too"
  [ "$(count '<198.51.100.10:' "$dir/first")" -le $((quiet + 1)) ] ||
    fail "quiet: device 1 still answers ($quiet answers, then $(count '<198.51.100.10:' "$dir/first"))"
  "$lab" devices "$name" | grep -qE '^ +1 .* quiet +text line$' || fail "devices: device 1 not shown quiet"
  "$lab" back "$name" 1 >"$dir/out" 2>&1 || fail "back: $(cat "$dir/out")"
  back=$(count '<198.51.100.10:' "$dir/first")
  await 20 seen '<198.51.100.10:' $((back + 1)) "$dir/first" || fail "back: device 1 does not answer"
  "$lab" quiet "$name" 10 >"$dir/out" 2>&1 && fail "quiet 10: accepted"
  grep -qF "lab '$name' has devices 1 to 9, not '10'" "$dir/out" || fail "quiet 10: said '$(cat "$dir/out")'"

  wait "$first"
  status=$?
  [ "$status" -eq 0 ] || fail "first run: exit status $status: $(cat "$dir/first-err")"
  grep -qxF 'lab: device-search ended with exit status 0' "$dir/first-err" ||
    fail "first run: did not end with the tool: $(cat "$dir/first-err")"
  for sender_mac in '198\.51\.100\.10 01' '198\.51\.100\.11 02' '\[2001:db8::10\] 03' \
    '\[fe80::10%ds0\] 04' '198\.51\.100\.20 05' '198\.51\.100\.23 08'; do
    read -r sender mac <<<"$sender_mac"
    grep -qaE "^<$sender:[0-9]+> mac=00:1a:7c:42:00:$mac " "$dir/first" ||
      fail "first run: no answer of $sender with mac=00:1a:7c:42:00:$mac"
  done
  grep -qaE '^<192\.0\.2\.77:[0-9]+>( mac=00:1a:7c:42:00:09 [^|]*)? off_subnet \| VT-500 hall-display, still at its factory address' "$dir/first" ||
    fail "first run: the misaddressed device is not shown, or not marked off the subnet"
  grep -aE '^<192\.0\.2\.77:[0-9]+> mac=' "$dir/first" | grep -avF 'mac=00:1a:7c:42:00:09 ' &&
    fail "first run: the misaddressed device shown with another's hardware address above"
  grep -qF "lab: and device 9, misaddressed: 192.0.2.77 on LAN 1's 198.51.100.0/24" "$dir/first-err" ||
    fail "first run: did not say which device is misaddressed: $(cat "$dir/first-err")"
  ;;

lans)
  # Two LANs, with the awkward devices: LAN 2's devices are there and answer a probe sent to them
  # (a unicast probe reaches one of the host's two listeners, either may answer), but the tool,
  # which broadcasts out of ds0 only, draws no answer from them; the never-probed sender has moved
  # to LAN 2 and reaches the tool through ds2. Every awkward device shows, and the over-long answer
  # is reported before the run goes on.
  "$lab" run --two-lans --awkward --seconds 5 "${options[@]}" >"$dir/out" 2>"$dir/err" &
  run=$!
  await 20 seen '<198.51.100.10:' 2 "$dir/out" || fail "two LANs: no two rounds of answers on LAN 1"
  await 10 seen '<203.0.113.10:' 1 "$dir/out" || fail "two LANs: nothing from the never-probed sender"
  [ "$(namespaces_of "$name")" = "$(sorted_names lan lan2 tool d{1..10})" ] ||
    fail "two LANs: namespaces are '$(namespaces_of "$name")'"
  grep -aE '<203\.0\.113\.1[1-9]:|%ds2\]' "$dir/out" && fail "two LANs: answers above from LAN 2 without a probe there"
  ip netns exec "$name-tool" bash -c 'printf "Vantrell seek" >/dev/udp/203.0.113.11/9981' ||
    fail "two LANs: could not probe 203.0.113.11"
  # shellcheck disable=SC2317 # called through await
  lan_2_answered() { grep -qaE '<203\.0\.113\.11:|<\[fe80::11%ds2\]:' "$dir/out"; }
  await 10 lan_2_answered || fail "two LANs: no device on LAN 2 answered a probe sent there"
  wait "$run"
  status=$?
  [ "$status" -eq 0 ] || fail "two LANs: exit status $status: $(cat "$dir/err")"
  grep -qF "has 10 simulated devices, 7 on LAN 1 (ds0) and 3 on LAN 2" "$dir/err" ||
    fail "two LANs: said '$(head -n 1 "$dir/err")'"
  for expected in \
    '<198.51.100.10:' '<198.51.100.11:' '<198.51.100.12:' '<198.51.100.13:' \
    '<[2001:db8::10]:' '<[fe80::10%ds0]:' '<203.0.113.10:' \
    'seek fail 3, error: read udp [::]:9982: recvmmsg: Message too long'; do
    grep -qF -- "$expected" "$dir/out" || fail "two LANs: no '$expected' in the output"
  done
  grep -qF 'seek fail, error' "$dir/out" && fail "two LANs: the probe socket could not be opened"
  ;;

up)
  # up and down say what they did; down of no lab fails; a failure midway through up, here from an
  # ip that fails at addrgenmode, leaves nothing behind.
  "$lab" up "$name" 2>"$dir/err" || fail "up: $(cat "$dir/err")"
  [ "$(cat "$dir/err")" = "lab: made lab '$name': $name-tool and $name-lan" ] || fail "up: said '$(cat "$dir/err")'"
  # The lab is handed out with its neighbours pinned, so that no send in it needs a new entry of
  # the neighbour tables every namespace shares (other namespaces may fill them).
  for host_address in "$name-lan 198.51.100.1" "$name-lan 2001:db8::1" "$name-lan fe80::1" \
    "$name-tool 198.51.100.2" "$name-tool 2001:db8::2" "$name-tool fe80::2"; do
    read -r host address <<<"$host_address"
    ip -n "$host" neigh show "$address" nud permanent | grep -q . ||
      fail "up: no permanent neighbour entry for $address in $host"
  done
  # A device whose address is still tentative (duplicate address detection takes a second or
  # more) waits for it rather than failing, and its answers reach the tool, which ends at the
  # first (--limit 1).
  ip -n "$name-lan" addr add 2001:db8::5/64 dev ds1
  ip netns exec "$name-lan" "$sim" --from 2001:db8::5 --to 2001:db8::1 --every 0.2 --answer $'late\n' \
    2>"$dir/sim-err" &
  late=$!
  ip -n "$name-lan" -6 addr show tentative | grep -qF 2001:db8::5 ||
    echo "NOTE: 2001:db8::5 was no longer tentative when the device started"
  ip netns exec "$name-tool" "$tool" --limit 1 -t 20 >"$dir/out" 2>&1 ||
    fail "tentative source: the tool found nothing"
  grep -qF '<[2001:db8::5]:' "$dir/out" || fail "tentative source: no answer from 2001:db8::5: $(cat "$dir/sim-err")"
  kill "$late"
  wait "$late"
  [ -s "$dir/sim-err" ] && fail "tentative source: device-sim said $(cat "$dir/sim-err")"
  # A device started by hand as a shell's job, as the README shows: down ends it with status 0, so
  # the shell reports it done, not killed.
  set -m
  ip netns exec "$name-lan" "$sim" 2>"$dir/sim-err" &
  device=$!
  set +m
  # shellcheck disable=SC2317 # called through await
  listens_in() { ip netns exec "$1" ss -Hlun 'sport = :9981' | grep -q .; }
  await 10 listens_in "$name-lan" || fail "down: the device never listened"
  "$lab" down "$name" 2>"$dir/err" || fail "down: $(cat "$dir/err")"
  [ "$(cat "$dir/err")" = "lab: removed lab '$name'" ] || fail "down: said '$(cat "$dir/err")'"
  wait "$device"
  # up --misaddressed: a host of its own with an address outside the LAN and an on-link route
  # back, whose device the tool finds.
  "$lab" up "$name" --misaddressed 2>"$dir/err" || fail "up --misaddressed: $(cat "$dir/err")"
  ip -n "$name-mis" route show 198.51.100.0/24 | grep -q 'dev ds1 scope link' ||
    fail "up --misaddressed: no on-link route back: $(ip -n "$name-mis" route show)"
  ip netns exec "$name-mis" "$sim" --from 192.0.2.77 --answer $'misaddressed\n' 2>"$dir/sim-err" &
  mis_device=$!
  await 10 listens_in "$name-mis" || fail "up --misaddressed: the device never listened"
  ip netns exec "$name-tool" "$tool" --limit 1 -t 20 >"$dir/out" 2>&1 ||
    fail "up --misaddressed: the tool found nothing"
  grep -qaF '<192.0.2.77:' "$dir/out" || fail "up --misaddressed: no answer from 192.0.2.77: $(cat "$dir/sim-err")"
  "$lab" down "$name" 2>"$dir/err" || fail "down after up --misaddressed: $(cat "$dir/err")"
  wait "$mis_device"
  status=$?
  [ "$status" -eq 0 ] || fail "down: the device ended with status $status, not 0: $(cat "$dir/sim-err")"
  "$lab" down "$name" 2>"$dir/err" && fail "down of no lab: exit status 0"
  [ "$(cat "$dir/err")" = "lab: there is no lab named '$name'" ] || fail "down of no lab: said '$(cat "$dir/err")'"
  mkdir "$dir/bin"
  cat >"$dir/bin/ip" <<FAILING
#!/bin/sh
case " \$* " in
  *" addrgenmode "*) exit 1 ;;
  *" -batch - "*)
    input=\$(cat)
    case \$input in *addrgenmode*) exit 1 ;; esac
    printf '%s\n' "\$input" | exec $(command -v ip) "\$@" ;;
esac
exec $(command -v ip) "\$@"
FAILING
  chmod +x "$dir/bin/ip"
  PATH=$dir/bin:$PATH "$lab" up "$name" --two-lans 2>"$dir/err" && fail "up with a failing ip: exit status 0"
  [ -z "$(namespaces_of "$name")" ] || fail "up with a failing ip: left $(namespaces_of "$name")"
  [ ! -e "/run/device-search-lab/$name" ] || fail "up with a failing ip: left its claim on the name"
  ;;

*)
  echo "FAIL: no part '$part'"
  exit 1
  ;;
esac

[ -z "$(namespaces_of "$name")" ] || fail "namespaces left behind: $(namespaces_of "$name")"
[ "$(ip -br link)" = "$links_before" ] || fail "the host's links changed"
[ "$failed" -eq 0 ] && echo "PASS: lab ($part)"
exit "$failed"
