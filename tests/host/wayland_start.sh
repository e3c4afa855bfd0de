#!/usr/bin/env bash
# Starts the velmora program in the Wayland session of tests/support/wayland_session.sh, as a
# desktop's login would (XDG_SESSION_TYPE=wayland, Xwayland's DISPLAY beside WAYLAND_DISPLAY):
# the Wayland handlers are registered, the session is logged as Wayland, and the window shows
# through Xwayland.
set -euo pipefail
source "$(dirname "$0")/velmora_window.sh"
program="$1"
close_window="$2"
if [ -z "${VELMORA_XWAYLAND_DISPLAY:-}" ]; then
  echo "SKIP: Xwayland did not start in this session"; exit 77
fi
home=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway DISPLAY="$VELMORA_XWAYLAND_DISPLAY"
unset QT_QPA_PLATFORM
"$program" >"$home/out" 2>"$home/err" &
pid=$!

window=$(find_window "$pid" 150)
[ -n "$window" ] || { echo "velmora showed no window on Xwayland"; cat "$home/err"; exit 1; }
close_and_wait "$close_window" "$window" "$pid" "$home/err"
pid=""
expected="[Velmora] PermissionChannelHandler registered on com.velmora.permissions
[Velmora] SystemChannelHandler registered on com.velmora.system
[Velmora] WaylandSystemChannelHandler registered on com.velmora.system
[Velmora] ScreenshotChannelHandler registered on com.velmora.screenshot
[Velmora] PortalScreenshotChannelHandler registered on com.velmora.screenshot
[Velmora] InputMonitorChannelHandler registered on com.velmora.input
[Velmora] IdleActivityChannelHandler registered on com.velmora.input
[Velmora] display session: wayland"
actual=$(grep -E 'registered on|display session' "$home/err" || true)
if [ "$actual" != "$expected" ]; then
  echo "start-up lines differ; expected:"; echo "$expected"; echo "got:"; cat "$home/err"; exit 1
fi
echo "1 passed, 0 failed"
