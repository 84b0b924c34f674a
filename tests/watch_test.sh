#!/usr/bin/env bash
# device-search --watch in a real terminal: tmux runs it on a lab's virtual LAN beside simulated
# devices, and the screen it draws is read back with capture-pane. Every device gets a row; a
# stopped device shows gone within the promised time and back once it answers again; a changed
# answer shows as changed; and whether the run ends by Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, SIGUSR1, q
# or its --limit, the terminal is given back as it was (normal screen, cursor shown, echo and line
# editing on) with the final table left on it.
# Usage: watch_test.sh LAB DEVICE_SEARCH DEVICE_SIM
set -u
lab=$1
tool=$2
sim=$3

skip() {
  [ -n "${DEVICE_SEARCH_REQUIRE_E2E:-}" ] && { echo "FAIL: $*"; exit 1; }
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the watch test needs root to make private network namespaces"
command -v ip >/dev/null 2>&1 || skip "the watch test needs the ip command (iproute2)"
command -v tmux >/dev/null 2>&1 || skip "the watch test needs tmux (apt-get install tmux)"

dir=$(mktemp -d)
name=watch$$
# A tmux server of the test's own, without anyone's configuration.
tm() { TERM=${TERM:-xterm-256color} tmux -S "$dir/tmux" -f /dev/null "$@"; }
# shellcheck disable=SC2317 # run by the traps below
cleanup() {
  tm kill-server 2>/dev/null
  "$lab" down "$name" >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

"$lab" up "$name" >/dev/null || skip "lab/lab could not make network namespaces here (its message is above)"
ip -n "$name-lan" addr add 198.51.100.3/24 dev ds1
ip -n "$name-lan" addr add 198.51.100.4/24 dev ds1

# ip netns exec runs the program in its own place, so each $! is the device-sim itself; lab down
# ends them all, unreported.
start_sim() {
  ip netns exec "$name-lan" "$sim" --from "$1" --answer "$2" >/dev/null 2>&1 &
  disown "$!"
}
start_sim 198.51.100.2 $'printer-3 ready\n'
start_sim 198.51.100.3 $'camera-7 fw 2.1\n'
camera=$!
start_sim 198.51.100.4 $'door \x1b[31mred\n'
door=$!

pane() { tm capture-pane -p -t watch; }
# Waits until the screen has a line that matches `pattern`, for at most `limit` seconds.
wait_for() {
  local pattern=$1 limit=$2 start=$SECONDS
  until pane | grep -qE -- "$pattern"; do
    ((SECONDS - start >= limit)) && return 1
    sleep 0.2
  done
}
row() { printf '^%s +[0-9]+ +ds0 +[0-9]+ +[0-9:]{8} +[0-9:]{8} +%s ' "${1//./\\.}" "$2"; }

tm new-session -d -s watch -x 120 -y 30 "env PS1='$ ' bash --norc --noprofile"

# Clears the screen and waits until the last run's exit status is off it, so that the next check
# cannot read the status of the run before.
fresh_screen() {
  tm send-keys -t watch clear Enter
  local start=$SECONDS
  while pane | grep -q '^exit='; do
    ((SECONDS - start >= 10)) && { fail "the screen was not cleared: $(pane)"; return; }
    sleep 0.1
  done
}

# Runs the tool in the pane's shell, which prints its exit status after it, and waits for its table.
run() {
  local label=$1
  shift
  fresh_screen
  tm send-keys -t watch "ip netns exec $name-tool $tool --watch $*; echo \"exit=\$?\"" Enter
  if ! wait_for 'q quit  s sort' 10; then
    fail "$label: no table on the screen: $(pane)"
    return 1
  fi
  [ "$(tm display -p -t watch '#{alternate_on}')" = 1 ] || fail "$label: not on the alternate screen"
}

# After the tool has ended with `status`: the terminal is as the shell had it, and the final table
# stands on the normal screen.
check_given_back() {
  local label=$1 status=$2
  wait_for "^exit=$status\$" 10 || { fail "$label: no exit status $status: $(pane)"; return; }
  [ "$(tm display -p -t watch '#{alternate_on}')" = 0 ] || fail "$label: alternate screen left on"
  [ "$(tm display -p -t watch '#{cursor_flag}')" = 1 ] || fail "$label: cursor left hidden"
  pane | grep -qE '^interfaces: route  probes: [0-9]+  devices: ' ||
    fail "$label: no final header on the normal screen: $(pane)"
  for address in 198.51.100.2 198.51.100.3 198.51.100.4; do
    pane | grep -qE "$(row "$address" '(present|gone)')" ||
      fail "$label: no final row for $address: $(pane)"
  done
  rm -f "$dir/stty"
  tm send-keys -t watch "stty -a > $dir/stty.part && mv $dir/stty.part $dir/stty" Enter
  local start=$SECONDS
  until [ -s "$dir/stty" ] || ((SECONDS - start >= 5)); do sleep 0.1; done
  grep -qE '(^| )echo( |;|$)' "$dir/stty" || fail "$label: echo left off: $(cat "$dir/stty" 2>&1)"
  grep -qE '(^| )icanon( |;|$)' "$dir/stty" || fail "$label: line editing left off"
}

# Ctrl-C, after devices came, went, changed and came back. The tool runs at short intervals (a
# pass every 0.25 s); gone after 8 missed passes, so that the camera started anew under load is
# seen changed, not gone.
if run "Ctrl-C run" --gone-after 8; then
  for address in 198.51.100.2 198.51.100.3 198.51.100.4; do
    wait_for "$(row "$address" '(new|present)')" 10 || fail "no row for $address: $(pane)"
  done
  wait_for 'door \\x1B\[31mred\\x0A' 5 || fail "the door's answer is not shown escaped: $(pane)"

  # Gone after missing the answers to 8 passes, once the next is sent.
  kill -STOP "$door"
  wait_for "$(row 198.51.100.4 gone)" 12 || fail "a stopped device is not shown gone: $(pane)"
  # Waited for, as every look at the screen: tmux may hold a screen the tool has half written.
  wait_for 'devices: 2 present / 3' 5 || fail "the header does not count it gone: $(pane)"
  kill -CONT "$door"
  wait_for "$(row 198.51.100.4 '(back|present)')" 8 || fail "the device is not shown back: $(pane)"

  kill "$camera"
  start_sim 198.51.100.3 $'camera-7 fw 2.2\n'
  # Who the device is may stand between its state and its answer, as the width allows.
  wait_for "$(row 198.51.100.3 changed).*camera-7 fw 2\.2" 8 ||
    fail "a changed answer is not shown as changed: $(pane)"

  tm send-keys -t watch s
  wait_for 'sort: first seen' 5 || fail "s does not change the order: $(pane)"
  tm send-keys -t watch C-c
  check_given_back "Ctrl-C run" 130
fi

if run "SIGTERM run"; then
  wait_for "$(row 198.51.100.4 '(new|present)')" 10 || fail "SIGTERM run: no rows: $(pane)"
  for pid in $(ip netns pids "$name-tool"); do kill -TERM "$pid"; done
  check_given_back "SIGTERM run" 143
fi

# Ctrl-\ from the keyboard, and SIGHUP (a closed terminal window) and SIGUSR1 from outside, end
# the run as SIGTERM does.
if run "Ctrl-\\ run"; then
  wait_for "$(row 198.51.100.4 '(new|present)')" 10 || fail "Ctrl-\\ run: no rows: $(pane)"
  tm send-keys -t watch 'C-\'
  check_given_back "Ctrl-\\ run" 131
fi
for signal in HUP USR1; do
  if run "SIG$signal run"; then
    wait_for "$(row 198.51.100.4 '(new|present)')" 10 || fail "SIG$signal run: no rows: $(pane)"
    for pid in $(ip netns pids "$name-tool"); do kill -"$signal" "$pid"; done
    check_given_back "SIG$signal run" $((128 + $(kill -l "$signal")))
  fi
done

if run "q run"; then
  wait_for "$(row 198.51.100.4 '(new|present)')" 10 || fail "q run: no rows: $(pane)"
  tm send-keys -t watch q
  check_given_back "q run" 0
fi

# A run that ends by itself once its third device has answered, too soon to watch its table.
fresh_screen
tm send-keys -t watch "ip netns exec $name-tool $tool --watch --limit 3; echo \"exit=\$?\"" Enter
check_given_back "limit run" 0

# With devices known from earlier runs, a known device is present from its first answer and the
# others are new for the whole run, in the final table too.
printf '%s\n' '{"format":"device-search known devices","version":1,"devices":[' \
  '{"address":"198.51.100.2","first_seen":"2026-12-14T09:00:00.000000Z","last_seen":"2026-12-14T09:00:00.000000Z","answers":1,"last_answer_base64":""}' \
  ']}' >"$dir/known.json"
if run "known run" --known "$dir/known.json"; then
  wait_for "$(row 198.51.100.3 new)" 10 || fail "known run: an unknown device is not new: $(pane)"
  # Answers come in any order; a device shown new stays new for the whole run, so waiting for
  # the known one's row cannot pass on a row that was new at first.
  wait_for "$(row 198.51.100.2 present)" 10 ||
    fail "known run: a known device is not present from its first answer: $(pane)"
  tm send-keys -t watch q
  wait_for '^exit=0$' 10 || fail "known run: no exit status 0: $(pane)"
  pane | grep -qE "$(row 198.51.100.4 new)" || fail "known run: the final table has no new row: $(pane)"
fi

[ -z "$(ip netns pids "$name-tool")" ] || fail "the tool is still running"
exit "$failed"
