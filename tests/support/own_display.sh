#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb), for suites that read what the whole
# display shows: pixels, the focus, input from every client. Other suites' windows, focus changes
# and pointer grabs stay on the session's display, so these suites need not run alone.
set -euo pipefail

dir=$(mktemp -d /tmp/velmora-display.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# VELMORA_SCREEN picks the screen's size (default 1280x1024x24), for suites about short screens.
screen="${VELMORA_SCREEN:-1280x1024x24}"

# Xvfb writes its display number once it accepts clients; the read waits for exactly that.
mkfifo "$dir/ready"
# -noreset: without it the server resets when its last client leaves and refuses the next one
# for a moment (a program started right after another ended).
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/ready" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 20 display <"$dir/ready" || true
if [ -z "$display" ]; then
  echo "Xvfb did not start:"; cat "$dir/xvfb.log"; exit 1
fi

status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
