#!/usr/bin/env bash
# The alert rules the package ships, checked and run by promtool against the cases in
# tests/rules: DeviceGone for a silent device only, held across a restart of the watcher, and
# DeviceSearchDown for each stopped or hung watcher among several sites.
# Usage: alert_rules_test.sh RULES_TESTS
set -euo pipefail
tests=$1

# shellcheck source=tests/lib.sh
. "$(dirname "$0")/lib.sh"
need_site_tools promtool

rules=$(dirname "$tests")/$(sed -n 's/^  - \(.*\.rules\.yml\)$/\1/p' "$tests")
promtool check rules "$rules"
promtool test rules "$tests"
echo "PASS: $(promtool --version | head -n 1)"
