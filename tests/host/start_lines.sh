#!/usr/bin/env bash
# Starts the velmora program and checks the host's start-up lines: each channel handler is
# registered once, in the order permissions, system, screenshot, input.
set -euo pipefail
source "$(dirname "$0")/velmora_window.sh"
program="$1"
close_window="$2"
home=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export QT_QPA_PLATFORM=xcb
"$program" >"$home/out" 2>"$home/err" &
pid=$!

expected="[Velmora] PermissionChannelHandler registered on com.velmora.permissions
[Velmora] SystemChannelHandler registered on com.velmora.system
[Velmora] ScreenshotChannelHandler registered on com.velmora.screenshot
[Velmora] InputMonitorChannelHandler registered on com.velmora.input"

for _ in $(seq 1 100); do
  [ "$(grep -c 'registered on' "$home/err" || true)" -ge 4 ] && break
  sleep 0.1
done
# The lines are checked once the program has ended, so a duplicate written at any time shows:
# wait for its window (the start has got that far), close it as a window manager does, and wait
# for the program to end.
window=$(find_window "$pid" 100)
[ -n "$window" ] || { echo "velmora showed no window"; cat "$home/err"; exit 1; }
close_and_wait "$close_window" "$window" "$pid" "$home/err"
pid=""
actual=$(grep 'registered on' "$home/err" || true)
if [ "$actual" != "$expected" ]; then
  echo "start-up lines on standard error differ; expected:"; echo "$expected"; echo "got:"; cat "$home/err"; exit 1
fi
# The registrations come before anything the application itself writes.
first=$(grep -n . "$home/err" | head -n4 | cut -d: -f2-)
if [ "$first" != "$expected" ]; then
  echo "the registration lines are not the first lines:"; cat "$home/err"; exit 1
fi
echo "1 passed, 0 failed"
