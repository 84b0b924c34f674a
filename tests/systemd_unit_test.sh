#!/usr/bin/env bash
# The systemd unit, as installed but for the folder of the program: `systemd-analyze verify`
# finds nothing wrong with an instance of it, and `systemd-analyze security` rates its exposure
# 1.5 or lower; with the lines the site's setup gives for CAP_NET_RAW, it still verifies, and is
# rated as the setup says. Nothing is started.
# Usage: systemd_unit_test.sh UNIT_FILE SITE_SETUP
set -euo pipefail
unit=$1
setup=$2

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
command -v systemd-analyze >/dev/null || skip "needs systemd-analyze (Debian package systemd)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$unit" "$work/device-search@.service"
instance=$work/device-search@ds0.service

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The manual page is installed with the package, not here.
systemd-analyze verify --man=no "$instance" >"$work/verify" 2>&1 ||
  fail "systemd-analyze verify: $(cat "$work/verify")"
[ -s "$work/verify" ] && fail "systemd-analyze verify says: $(cat "$work/verify")"

# The exposure `systemd-analyze security` rates the unit in $work at.
rate() {
  systemd-analyze security --offline=true --no-pager "$instance" >"$work/security" 2>&1 || true
  sed -n 's/^.*Overall exposure level for device-search@ds0.service: \([0-9.]*\) .*$/\1/p' \
    "$work/security"
}

exposure=$(rate)
[ -n "$exposure" ] || fail "no exposure level: $(tail -n 5 "$work/security")"
if [ -n "$exposure" ] && ! awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }'; then
  fail "exposure $exposure is above 1.5: $(grep '✗' "$work/security")"
fi

# The drop-in the setup gives, as `systemctl edit` would write it.
mkdir "$work/device-search@.service.d"
sed -n '/^  ```ini$/,/^  ```$/p' "$setup" | sed '1d;$d;s/^  //' \
  >"$work/device-search@.service.d/override.conf"
grep -q '^AmbientCapabilities=CAP_NET_RAW$' "$work/device-search@.service.d/override.conf" ||
  fail "no drop-in for CAP_NET_RAW in $setup"
systemd-analyze verify --man=no "$instance" >"$work/verify" 2>&1 ||
  fail "systemd-analyze verify with the drop-in: $(cat "$work/verify")"
[ -s "$work/verify" ] && fail "systemd-analyze verify with the drop-in says: $(cat "$work/verify")"
raw_exposure=$(rate)
grep -q 'RestrictAddressFamilies=~AF_PACKET' "$work/security" ||
  fail "the drop-in was not read: $(tail -n 5 "$work/security")"
grep -q "at an exposure of $raw_exposure\b" "$setup" ||
  fail "with CAP_NET_RAW the exposure is $raw_exposure, not what $setup says"

[ "$failed" -eq 0 ] &&
  echo "PASS: the unit verifies; exposure $exposure, $raw_exposure with CAP_NET_RAW"
exit "$failed"
