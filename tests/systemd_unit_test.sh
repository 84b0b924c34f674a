#!/usr/bin/env bash
# The systemd unit, as installed but for the folder of the program: `systemd-analyze verify`
# finds nothing wrong with an instance of it, and `systemd-analyze security` rates its exposure
# 1.5 or lower. Nothing is started.
# Usage: systemd_unit_test.sh UNIT_FILE
set -euo pipefail
unit=$1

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

systemd-analyze security --offline=true --no-pager "$instance" >"$work/security" 2>&1 || true
exposure=$(sed -n 's/^.*Overall exposure level for device-search@ds0.service: \([0-9.]*\) .*$/\1/p' \
  "$work/security")
[ -n "$exposure" ] || fail "no exposure level: $(tail -n 5 "$work/security")"
if [ -n "$exposure" ] && ! awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }'; then
  fail "exposure $exposure is above 1.5: $(grep '✗' "$work/security")"
fi

[ "$failed" -eq 0 ] && echo "PASS: the unit verifies; exposure $exposure"
exit "$failed"
