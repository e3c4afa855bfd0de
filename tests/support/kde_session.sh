#!/usr/bin/env bash
# Runs a test program inside a headless KDE Plasma session of its own: KWin's Wayland compositor
# with its virtual backend (org.kde.KWin with scripting and screenshots on the bus, screen casts
# over its zkde_screencast protocol, though KWin 5.27 feeds a virtual output's cast no frame: it
# records a monitor's frame only when the output reports a presented one, which only its DRM and
# its nested Wayland-with-OpenGL outputs do, both needing a DRM device; a window's cast it feeds as
# the window draws), PipeWire with WirePlumber, the desktop portal with only its
# KDE backend, and the accessibility bus the portal's dialogs are reached through. All of it on a
# private session bus that can start only the accessibility bus and the portal's own helpers, so
# nothing of the machine's desktop (a wallet daemon, say) answers in its place.
# VELMORA_KDE_WIDTH and VELMORA_KDE_HEIGHT set the size of each virtual monitor (1280x800),
# VELMORA_KDE_OUTPUTS how many there are side by side (1).
# The program gets WAYLAND_DISPLAY, VELMORA_KDE_SESSION=1, VELMORA_KDE_WIDTH, VELMORA_KDE_HEIGHT
# and VELMORA_KDE_OUTPUTS.
# A machine without KWin or the KDE portal skips (exit 77); CI counts that as a failure.
set -euo pipefail

portal_kde=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
for tool in kwin_wayland pipewire wireplumber /usr/libexec/xdg-desktop-portal "$portal_kde" \
  /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps installs it)"
    exit 77
  fi
done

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
mkdir -p "$dir/home" "$dir/bin" "$dir/portals"
cp /usr/share/xdg-desktop-portal/portals/kde.portal "$dir/portals/"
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
width="${VELMORA_KDE_WIDTH:-1280}"
height="${VELMORA_KDE_HEIGHT:-800}"
outputs="${VELMORA_KDE_OUTPUTS:-1}"

# PipeWire first: KWin's screen casts connect to it.
# shellcheck source=session_services.sh
. "$(dirname "$0")/session_services.sh"
session_pids=()
start_pipewire "$dir" || exit 1
pids+=("${session_pids[@]}")

# The packaged binary carries file capabilities (for real-time scheduling), which a sandbox that
# refuses them answers with "Operation not permitted": a copy without them runs the same. KWin
# takes its own platform plugin only in a program named kwin_wayland.
cp "$(command -v kwin_wayland)" "$dir/bin/kwin_wayland"
# KWin offers its fake-input protocol (the tests' keyboard and pointer) only to clients a desktop file allows,
# or to every client of a compositor started like this one: a test compositor of its own.
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$dir/bin/kwin_wayland" --virtual --no-lockscreen --no-global-shortcuts --socket "$WAYLAND_DISPLAY" \
  --width "$width" --height "$height" --output-count "$outputs" >"$dir/kwin.log" 2>&1 &
kwin_pid=$!
pids+=("$kwin_pid")
for _ in $(seq 1 300); do
  [ -S "$runtime/$WAYLAND_DISPLAY" ] && busctl --user status org.kde.KWin >/dev/null 2>&1 && break
  if ! kill -0 "$kwin_pid" 2>/dev/null; then
    echo "kwin_wayland did not start:"; cat "$dir/kwin.log"; exit 1
  fi
  sleep 0.05
done

# The KDE portal backend is a Qt 5 program on KWin (its dialogs are Wayland windows), with its
# widgets on the accessibility bus as a screen reader would have them.
session_pids=()
start_portal "$dir" "$dir/portals" org.freedesktop.impl.portal.desktop.kde \
  env QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$portal_kde"
pids+=("${session_pids[@]}")

export VELMORA_KDE_SESSION=1 VELMORA_KDE_WIDTH="$width" VELMORA_KDE_HEIGHT="$height" VELMORA_KDE_OUTPUTS="$outputs"
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  for log in kwin portal-backend portal; do
    echo "--- $log log ---"; tail -n 40 "$dir/$log.log"
  done
fi
exit "$status"
