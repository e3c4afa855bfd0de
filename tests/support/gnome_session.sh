#!/usr/bin/env bash
# Runs a test program inside a headless GNOME session of its own: Mutter with a virtual monitor
# (software rendering, screen casts over shared memory), PipeWire with WirePlumber, the desktop
# portal with its GNOME backend, and the accessibility bus the portal's dialogs are reached
# through. All of it on a private session bus that can start only the accessibility bus and the
# portal's own helpers, so nothing of the machine's desktop answers in their place.
# The program gets WAYLAND_DISPLAY, VELMORA_GNOME_WIDTH and VELMORA_GNOME_HEIGHT (the first
# monitor's size) and VELMORA_GNOME_MONITORS (every monitor's, "1280x800 1024x768"). Set
# VELMORA_GNOME_MONITORS for more than one monitor, or VELMORA_GNOME_WIDTH and _HEIGHT for another
# size of the one.
# With VELMORA_GNOME_SHELL=1 the compositor is GNOME Shell itself (Mutter inside), with the
# package's Shell extension installed as a system extension (not enabled), and a private system
# bus for what the Shell asks there; the program also gets VELMORA_GNOME_SHELL=1.
# A machine without Mutter or the GNOME portal skips (exit 77); CI counts that as a failure.
set -euo pipefail

compositor=mutter
[ "${VELMORA_GNOME_SHELL:-}" = 1 ] && compositor=gnome-shell
for tool in "$compositor" pipewire wireplumber /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
  /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps installs it)"
    exit 77
  fi
done

if [ -z "${VELMORA_GNOME_BUS:-}" ]; then
  dir=$(mktemp -d /tmp/velmora-gnome.XXXXXX)
  # shellcheck source=private_session_bus.sh
  . "$(dirname "$0")/private_session_bus.sh"
  services=(org.a11y.Bus org.freedesktop.impl.portal.PermissionStore org.freedesktop.portal.Documents)
  # GNOME Shell's notification service, which the Shell starts and which shows notifications.
  [ "$compositor" = gnome-shell ] && services+=(org.gnome.Shell.Notifications)
  private_session_bus "$dir" "${services[@]}"
  status=0
  VELMORA_GNOME_BUS="$dir" dbus-run-session --config-file="$dir/session.conf" -- "$0" "$@" || status=$?
  rm -rf "$dir"
  exit "$status"
fi

dir="$VELMORA_GNOME_BUS"
runtime="$dir/run"
mkdir -m 0700 "$runtime"
mkdir -p "$dir/home" "$dir/portals"
cp /usr/share/xdg-desktop-portal/portals/gnome.portal "$dir/portals/"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

monitors="${VELMORA_GNOME_MONITORS:-${VELMORA_GNOME_WIDTH:-1280}x${VELMORA_GNOME_HEIGHT:-800}}"
first="${monitors%% *}"
width="${first%x*}"
height="${first#*x}"
monitor_options=()
for monitor in $monitors; do monitor_options+=(--virtual-monitor "$monitor"); done
export XDG_RUNTIME_DIR="$runtime" HOME="$dir/home" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache"
unset DISPLAY
export WAYLAND_DISPLAY=wayland-velmora-gnome GSETTINGS_BACKEND=memory NO_AT_BRIDGE=0

if [ "$compositor" = gnome-shell ]; then
  # The Shell asks logind and others on the system bus: a private one, where none of them is.
  system_bus=$(dbus-daemon --config-file="$(dirname "$0")/private_bus.conf" --fork --print-address=1 --print-pid=1)
  export DBUS_SYSTEM_BUS_ADDRESS="${system_bus%%$'\n'*}"
  pids+=("${system_bus##*$'\n'}")
  extensions="$dir/data/gnome-shell/extensions"
  mkdir -p "$extensions"
  cp -r "$(dirname "$0")/../../dist/gnome-shell/." "$extensions/"
  export XDG_DATA_DIRS="$dir/data:/usr/local/share:/usr/share"
fi
"$compositor" --headless "${monitor_options[@]}" --wayland --no-x11 \
  --wayland-display="$WAYLAND_DISPLAY" >"$dir/mutter.log" 2>&1 &
compositor_pid=$!
pids+=("$compositor_pid")
shell_ready=true
[ "$compositor" = gnome-shell ] && shell_ready="busctl --user status org.gnome.Shell"
for _ in $(seq 1 300); do
  [ -S "$runtime/$WAYLAND_DISPLAY" ] && busctl --user status org.gnome.Mutter.ScreenCast >/dev/null 2>&1 &&
    $shell_ready >/dev/null 2>&1 && break
  if ! kill -0 "$compositor_pid" 2>/dev/null; then
    echo "$compositor did not start:"; cat "$dir/mutter.log"; exit 1
  fi
  sleep 0.05
done

# GNOME Shell starts in the overview, where a new window does not take the focus: leave it, as
# a person does after logging in.
# It opens it once its start-up animation is over.
if [ "$compositor" = gnome-shell ]; then
  for _ in $(seq 1 100); do
    [ "$(busctl --user get-property org.gnome.Shell /org/gnome/Shell org.gnome.Shell OverviewActive)" = "b true" ] && break
    sleep 0.05
  done
  busctl --user set-property org.gnome.Shell /org/gnome/Shell org.gnome.Shell OverviewActive b false
fi

# shellcheck source=session_services.sh
. "$(dirname "$0")/session_services.sh"
session_pids=()
start_pipewire "$dir" || exit 1
start_portal "$dir" "$dir/portals" org.freedesktop.impl.portal.desktop.gnome /usr/libexec/xdg-desktop-portal-gnome
pids+=("${session_pids[@]}")

export VELMORA_GNOME_WIDTH="$width" VELMORA_GNOME_HEIGHT="$height" VELMORA_GNOME_MONITORS="$monitors"
[ "$compositor" = gnome-shell ] && export VELMORA_GNOME_SHELL=1
status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  for log in mutter portal-backend portal; do
    echo "--- $log log ---"; tail -n 30 "$dir/$log.log"
  done
fi
exit "$status"
