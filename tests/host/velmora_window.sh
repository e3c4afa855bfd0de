# Sourced by the start-up scripts here: the steps they share around the program's window.

# find_window PID TRIES: prints the id of the visible window titled "Velmora Desktop" that PID
# shows (other tests may run their own velmora on the same display), or nothing once TRIES tenths
# of a second have passed or the program has ended.
find_window() {
  local pid="$1" tries="$2" window=""
  for _ in $(seq 1 "$tries"); do
    window=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Velmora Desktop$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$window"
}

# close_and_wait CLOSE_WINDOW WINDOW PID LOG: closes WINDOW as a window manager does and waits up to
# ten seconds for PID to end; fails the test, showing LOG, when it still runs.
close_and_wait() {
  local close_window="$1" window="$2" pid="$3" log="$4"
  "$close_window" "$window"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "velmora still runs after its window was closed"; cat "$log"; exit 1
  fi
}
