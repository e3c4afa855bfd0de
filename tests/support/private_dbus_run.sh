#!/usr/bin/env bash
# Runs a command on a session bus of its own that can start on demand only the accessibility bus
# and the desktop portal's stores (see private_session_bus.sh): no portal backend, keyring or
# notification server of the machine's desktops is started for it, nor left running after it.
#
#   private_dbus_run.sh <command> [arguments…]
set -euo pipefail
dir=$(mktemp -d /tmp/velmora-bus.XXXXXX)
trap 'rm -rf "$dir"' EXIT
# shellcheck source=private_session_bus.sh
. "$(dirname "$0")/private_session_bus.sh"
private_session_bus "$dir"
status=0
dbus-run-session --config-file="$dir/session.conf" -- "$@" || status=$?
exit "$status"
