# Sourced by the CI stages: what they share.

export DEBIAN_FRONTEND=noninteractive

# The libraries the tool's build needs beside a compiler, cmake and ninja (ncurses for its live
# table; nlohmann-json for its known file, and for its tests and fuzzers to read JSON back), for
# every stage that configures the project.
# shellcheck disable=SC2034 # read by the stages that source this file
tool_libraries=(libncurses-dev nlohmann-json3-dev)

apt_lists_fresh=false
# apt_update: refreshes apt's package lists, once per stage.
apt_update() {
  $apt_lists_fresh && return
  apt-get update -qq
  apt_lists_fresh=true
}

# need_packages PACKAGE...: installs those of the Debian packages that are not installed yet,
# quietly; with all of them there, apt is not even asked.
need_packages() {
  local package missing=()
  for package in "$@"; do
    [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" == *" ok installed" ]] ||
      missing+=("$package")
  done
  ((${#missing[@]} > 0)) || return 0
  apt_update
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# without_service_starts COMMAND...: runs an apt command with policy-rc.d forbidding every service
# start, so that a package it installs (prometheus, node_exporter) sets no daemon listening on the
# machine's network. A policy already in place stays as it is.
without_service_starts() {
  local policy=/usr/sbin/policy-rc.d made=false status=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Made by the CI of device-search while it installs packages.\nexit 101\n' \
      >"$policy"
    chmod 755 "$policy"
    made=true
  fi
  "$@" || status=$?
  if $made; then rm -f "$policy"; fi
  return "$status"
}

# need_service_packages PACKAGE...: need_packages for packages that start a service.
need_service_packages() {
  without_service_starts need_packages "$@"
}
