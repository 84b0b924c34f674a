# Shared by the shell tests; sourced, POSIX sh.

# skip REASON: the test can't run here. It skips (CTest's status 77), except where
# DEVICE_SEARCH_REQUIRE_E2E is set, as in CI, so that a test can't pass there by being skipped.
skip() {
  if [ -n "${DEVICE_SEARCH_REQUIRE_E2E:-}" ]; then
    echo "FAIL: $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

# Sets `isolate` to the command that runs a program in a private network namespace: a plain one
# for root, one inside a user namespace for anyone else, where allowed. Programs under test are
# never run on the host's network.
find_isolation() {
  if unshare -n true 2>/dev/null; then
    isolate="unshare -n"
  elif unshare -rn true 2>/dev/null; then
    isolate="unshare -rn"
  else
    skip "no private network namespace (unshare -n and unshare -rn failed)"
  fi
}

# need_lab COMMAND...: root and each command, or the test skips.
need_lab() {
  [ "$(id -u)" -eq 0 ] || skip "needs root to make private network namespaces"
  for command in "$@"; do
    command -v "$command" >/dev/null || skip "needs $command"
  done
}

# need_site_tools COMMAND...: commands of prometheus and prometheus-node-exporter, Debian packages
# that start a service where they are installed, so the README's test command leaves them out.
# Without them the test skips, even in CI's run of that command; CI's stage 40-prometheus installs
# them and sets DEVICE_SEARCH_REQUIRE_SITE_TOOLS, so that there the test can't pass by skipping.
need_site_tools() {
  for command in "$@"; do
    command -v "$command" >/dev/null && continue
    if [ -n "${DEVICE_SEARCH_REQUIRE_SITE_TOOLS:-}" ]; then
      echo "FAIL: needs $command"
      exit 1
    fi
    echo "SKIP: needs $command (Debian packages prometheus and prometheus-node-exporter, which" \
      "start services where installed; CI's stage 40-prometheus runs this test)"
    exit 77
  done
}
