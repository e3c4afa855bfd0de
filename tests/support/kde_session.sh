#!/usr/bin/env bash
# Runs a test program inside a headless KDE Plasma session of its own: KWin's Wayland compositor
# with its virtual backend (org.kde.KWin with scripting and screenshots on the bus), on a private
# session bus that can start only the accessibility bus and the portal's own helpers, so nothing
# of the machine's desktop (a wallet daemon, say) answers in its place. The program gets WAYLAND_DISPLAY and VELMORA_KDE_SESSION=1.
# A machine without KWin skips (exit 77); CI counts that as a failure.
set -euo pipefail

if ! command -v kwin_wayland >/dev/null 2>&1; then
  echo "SKIP: kwin_wayland is not installed (scripts/deps installs it)"
  exit 77
fi

if [ -z "${VELMORA_KDE_BUS:-}" ]; then
  dir=$(mktemp -d /tmp/velmora-kde.XXXXXX)
  # shellcheck source=private_session_bus.sh
  . "$(dirname "$0")/private_session_bus.sh"
  private_session_bus "$dir"
  status=0
  VELMORA_KDE_BUS="$dir" dbus-run-session --config-file="$dir/session.conf" -- "$0" "$@" || status=$?
  rm -rf "$dir"
  exit "$status"
fi

dir="$VELMORA_KDE_BUS"
runtime="$dir/run"
mkdir -m 0700 "$runtime"
mkdir -p "$dir/home" "$dir/bin"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$runtime" HOME="$dir/home" XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache"
unset DISPLAY
export WAYLAND_DISPLAY=wayland-velmora-kde

# The packaged binary carries file capabilities (for real-time scheduling), which a sandbox that
# refuses them answers with "Operation not permitted": a copy without them runs the same. KWin
# takes its own platform plugin only in a program named kwin_wayland.
cp "$(command -v kwin_wayland)" "$dir/bin/kwin_wayland"
# KWin offers its fake-input protocol (the tests' keyboard) only to clients a desktop file allows,
# or to every client of a compositor started like this one: a test compositor of its own.
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$dir/bin/kwin_wayland" --virtual --no-lockscreen --no-global-shortcuts --socket "$WAYLAND_DISPLAY" \
  --width "${VELMORA_KDE_WIDTH:-1280}" --height "${VELMORA_KDE_HEIGHT:-800}" >"$dir/kwin.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do
  [ -S "$runtime/$WAYLAND_DISPLAY" ] && busctl --user status org.kde.KWin >/dev/null 2>&1 && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "kwin_wayland did not start:"; cat "$dir/kwin.log"; exit 1
  fi
  sleep 0.05
done

export VELMORA_KDE_SESSION=1
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  echo "--- kwin log ---"; tail -n 40 "$dir/kwin.log"
fi
exit "$status"
