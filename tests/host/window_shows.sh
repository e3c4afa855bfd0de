#!/usr/bin/env bash
# Starts the velmora program with private data folders, checks the window it shows, then closes
# it as a window manager would and checks that the program ends.
set -euo pipefail
source "$(dirname "$0")/velmora_window.sh"
program="$1"
close_window="$2"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export QT_QPA_PLATFORM=xcb
"$program" >"$home/log" 2>&1 &
pid=$!

window=$(find_window "$pid" 100)
if [ -z "$window" ]; then
  echo "no visible window titled 'Velmora Desktop'"; cat "$home/log"; exit 1
fi
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "window $window: $geometry"
if [ "$geometry" != "360x600" ]; then
  echo "expected 360x600"; cat "$home/log"; exit 1
fi
# The window manager is told it cannot be resized or maximised.
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
echo "$hints" | grep -q "program specified minimum size: 360 by 600" || { echo "$hints"; exit 1; }
echo "$hints" | grep -q "program specified maximum size: 360 by 600" || { echo "$hints"; exit 1; }
kill -0 "$pid" || { echo "velmora ended early"; cat "$home/log"; exit 1; }

# An X11 session keeps its footprint to what it uses: PipeWire is opened only to read a Wayland
# screen cast, and the keyring, the network watch and the tray speak D-Bus and netlink without
# GLib's GIO (nor libsecret, which would bring it).
for lib in libpipewire-0.3 libgio-2.0 libsecret-1; do
  if grep -q "/$lib\.so" "/proc/$pid/maps"; then
    echo "an X11 session mapped $lib:"; grep "/$lib\.so" "/proc/$pid/maps" | head -3; exit 1
  fi
done

# Closing the window ends the process, cleanly.
close_and_wait "$close_window" "$window" "$pid" "$home/log"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "velmora ended with status $status after its window was closed"; cat "$home/log"; exit 1
fi
echo "3 passed, 0 failed"
