#!/usr/bin/env bash
# Runs a test program on a session bus of its own where KDE's wallet daemon (kwalletd5) is the only
# service that can be started on demand, as a Plasma session's bus starts it: its service file is
# the one the package installs, copied. The program gets a home and XDG folders of its own, so the
# wallets and wallet settings it meets are the ones it makes, and no wallet, keyring or setting of
# the machine's desktops is read or written. The daemon shows its dialogs on Qt's offscreen
# platform, where nobody answers them, as when nobody is at the desk.
# A machine without kwalletd5 skips (exit 77); CI counts that as a failure.
set -euo pipefail

service=/usr/share/dbus-1/services/org.kde.kwalletd5.service
if ! command -v kwalletd5 >/dev/null 2>&1 || [ ! -f "$service" ]; then
  echo "SKIP: kwalletd5 is not installed (scripts/deps installs libkf5wallet-bin)"
  exit 77
fi

if [ -n "${VELMORA_KWALLET_BUS:-}" ]; then
  # On the bus: the program, then a daemon it left running (one the bus started, say) is ended
  # by its process id, so none outlives the bus holding this run's output open.
  status=0
  "$@" || status=$?
  pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kde.kwalletd5 2>/dev/null |
          awk '/uint32/ { print $2 }') || true
  if [ -n "$pid" ]; then
    echo "a wallet daemon was left running (pid $pid): ending it"
    kill "$pid" 2>/dev/null || true
  fi
  exit "$status"
fi

dir=$(mktemp -d /tmp/velmora-kwallet.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/run"
chmod 0700 "$dir/run"
# shellcheck source=private_session_bus.sh
. "$(dirname "$0")/private_session_bus.sh"
private_session_bus "$dir" org.kde.kwalletd5

# Set before the bus starts: a daemon the bus starts on demand takes the bus's environment.
mkdir -p "$dir/home/.config" "$dir/home/.local/share" "$dir/home/.cache"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
# The daemon's dialogs go to Qt's offscreen platform.
export QT_QPA_PLATFORM=offscreen
unset XDG_CURRENT_DESKTOP KDE_SESSION_VERSION KDE_FULL_SESSION DESKTOP_SESSION
status=0
VELMORA_KWALLET_BUS="$dir" dbus-run-session --config-file="$dir/session.conf" -- "$0" "$@" || status=$?
exit "$status"
