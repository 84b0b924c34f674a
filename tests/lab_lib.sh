# shellcheck shell=bash
# Shared by the shell tests that run in a lab of their own; sourced by bash, after lib.sh, with
# $lab set to lab/lab.

# The processes a test starts in the background, ended when it exits.
pids=()

# fail MESSAGE: says what went wrong; the test goes on, and fails at the end.
# shellcheck disable=SC2034 # read by the tests that source this file
failed=0
fail() {
  echo "FAIL: $*"
  # shellcheck disable=SC2034
  failed=1
}

# open_lab NAME [lab/lab up options...]: makes the lab NAME and a folder of the test's own,
# $work; both go, with the processes in pids, when the test exits. Skips where no lab can be made.
open_lab() {
  name=$1
  shift
  work=$(mktemp -d)
  trap close_lab EXIT
  # shellcheck disable=SC2154 # set by the test, from its arguments
  "$lab" up "$name" "$@" >/dev/null 2>&1 || skip "lab/lab up $* could not make a lab here"
}

close_lab() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$lab" down "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
