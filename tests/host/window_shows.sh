#!/usr/bin/env bash
# Starts the velmora program with private data folders and checks the window it shows.
set -euo pipefail
program="$1"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export QT_QPA_PLATFORM=xcb
"$program" >"$home/log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^Velmora Desktop$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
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
echo "1 passed, 0 failed"
