#!/usr/bin/env bash
# Runs a test program inside a headless Wayland session of its own: sway with the headless backend
# and the pixman renderer (no GPU needed), Xwayland beside it. The program gets WAYLAND_DISPLAY (an
# absolute socket path), SWAYSOCK for swaymsg and VELMORA_XWAYLAND_DISPLAY; its own DISPLAY (the
# test session's Xvfb) stays as it is. sway refuses to run as root, so as root the compositor runs
# as an unprivileged system user made for it; the test program itself may stay root, which may
# use any user's sockets.
# A machine without sway skips (CTest reads exit status 77 as "skipped").
set -euo pipefail

for tool in sway swaymsg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps installs it)"
    exit 77
  fi
done

user=velmora-wayland
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  # scripts/deps makes it; should it be missing, a session starting beside this one may be making
  # it too, so a failed useradd counts only when the user is still not there.
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null || id -u "$user" >/dev/null
  fi
  run_as=("$(command -v runuser || echo /usr/sbin/runuser)" -u "$user" --)
fi

dir=$(mktemp -d /tmp/velmora-wayland.XXXXXX)
chmod 0711 "$dir"
runtime="$dir/run"
mkdir -m 0700 "$runtime"
[ "${#run_as[@]}" -gt 0 ] && chown "$user" "$runtime"
sway_pid=""
cleanup() {
  [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

width="${VELMORA_WAYLAND_WIDTH:-1280}"
height="${VELMORA_WAYLAND_HEIGHT:-720}"
cat >"$dir/config" <<CONFIG
output HEADLESS-1 resolution ${width}x${height} position 0 0
xwayland force
default_border none
# A window asking for the focus (the tray's "Open") gets it; sway's default only marks it urgent.
focus_on_window_activation focus
CONFIG
chmod 0644 "$dir/config"

env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
  "${run_as[@]}" sway -c "$dir/config" >"$dir/sway.log" 2>&1 &
sway_pid=$!

socket=""
for _ in $(seq 1 200); do
  socket=$(find "$runtime" -maxdepth 1 -name 'wayland-*' -type s 2>/dev/null | head -n1)
  ipc=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*.sock' -type s 2>/dev/null | head -n1)
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  if ! kill -0 "$sway_pid" 2>/dev/null; then
    echo "sway did not start:"; cat "$dir/sway.log"; exit 1
  fi
  sleep 0.05
done
if [ -z "$socket" ] || [ -z "$ipc" ]; then
  echo "sway did not open its sockets:"; cat "$dir/sway.log"; exit 1
fi
export WAYLAND_DISPLAY="$socket" SWAYSOCK="$ipc"

# Xwayland's display number, as sway hands it to the programs it starts once Xwayland is up.
xdisplay=""
for _ in $(seq 1 100); do
  swaymsg -q exec "echo \$DISPLAY > $runtime/xdisplay" >/dev/null 2>&1 || true
  sleep 0.1
  xdisplay=$(cat "$runtime/xdisplay" 2>/dev/null || true)
  [ -n "$xdisplay" ] && break
done
# Xwayland lets in only its own user; the test program may be another one (root).
if [ -n "$xdisplay" ]; then
  rm -f "$runtime/xhost-done"
  swaymsg -q exec "xhost +si:localuser:$(id -un) >/dev/null 2>&1; touch $runtime/xhost-done" >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do
    [ -e "$runtime/xhost-done" ] && break
    sleep 0.1
  done
fi
export VELMORA_XWAYLAND_DISPLAY="$xdisplay"
[ -z "$xdisplay" ] && echo "note: Xwayland did not come up; Xwayland cases will skip"

# VELMORA_WAYLAND_PORTAL=wlr: the desktop portal with the wlroots backend (ScreenCast, Screenshot)
# and PipeWire, on the session bus the program was given; =bare: the portal without a backend, as
# on a desktop whose portal offers no screen capture.
portal_pids=()
portal="${VELMORA_WAYLAND_PORTAL:-}"
if [ -n "$portal" ]; then
  for tool in pipewire wireplumber /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed (scripts/deps installs it)"
      exit 77
    fi
  done
  mkdir -p "$dir/portal-config/xdg-desktop-portal-wlr"
  # One output, chosen without asking: the headless session has no one to ask.
  printf '[screencast]\nchooser_type=none\n' >"$dir/portal-config/xdg-desktop-portal-wlr/config"
  export XDG_CURRENT_DESKTOP=sway
  # A PipeWire of this session's own, apart from the test session's runtime folder.
  export PIPEWIRE_RUNTIME_DIR="$dir/pipewire"
  mkdir -m 0700 "$PIPEWIRE_RUNTIME_DIR"
  # shellcheck source=session_services.sh
  . "$(dirname "$0")/session_services.sh"
  session_pids=()
  start_pipewire "$dir" || exit 1
  if [ "$portal" = wlr ]; then
    start_portal "$dir" /usr/share/xdg-desktop-portal/portals org.freedesktop.impl.portal.desktop.wlr \
      env XDG_CONFIG_HOME="$dir/portal-config" /usr/libexec/xdg-desktop-portal-wlr
  else
    # No backend may answer, not even one D-Bus would start on demand.
    mkdir -p "$dir/no-portals"
    export XDG_DESKTOP_PORTAL_DIR="$dir/no-portals"
    start_portal "$dir" "$dir/no-portals" ""
  fi
  portal_pids+=("${session_pids[@]}")
fi

status=0
"$@" || status=$?
for pid in "${portal_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  echo "--- sway log ---"; tail -n 40 "$dir/sway.log"
  [ -f "$dir/portal-backend.log" ] && { echo "--- xdg-desktop-portal-wlr log ---"; tail -n 20 "$dir/portal-backend.log"; }
fi
exit "$status"
