# Sourced by the desktop session scripts (wayland_session.sh, gnome_session.sh, kde_session.sh):
# the services a desktop's login has running before its applications, started in this session's
# XDG_RUNTIME_DIR and session bus, each waited for until it answers.

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when SECONDS pass first.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# start_pipewire DIR: PipeWire and its session manager, WirePlumber, logging to DIR/pipewire.log
# and DIR/wireplumber.log, ready as a desktop's login has them before its portals: PipeWire
# answering on its socket, and WirePlumber connected with its policy (it links a reader's stream
# to a screen cast's node; it publishes the "default" metadata once its policy is loaded). A
# portal started sooner finds no PipeWire and offers no screen cast; a stream connected sooner is
# never linked. Their process ids go into the array session_pids. Fails, with the log, when either
# is not ready in time.
wireplumber_ready() { pw-cli ls Metadata | grep -q 'metadata.name = "default"'; }
start_pipewire() {
  local dir="$1"
  pipewire >"$dir/pipewire.log" 2>&1 &
  session_pids+=($!)
  if ! wait_until 20 pw-cli info 0; then
    echo "PipeWire did not start:"; cat "$dir/pipewire.log"
    return 1
  fi
  wireplumber >"$dir/wireplumber.log" 2>&1 &
  session_pids+=($!)
  if ! wait_until 20 wireplumber_ready; then
    echo "WirePlumber did not start:"; cat "$dir/wireplumber.log"
    return 1
  fi
}

# start_portal DIR PORTALS BACKEND_NAME [COMMAND...]: the desktop portal with the backends whose
# .portal files are in PORTALS, after the backend COMMAND (logged to DIR/portal-backend.log) has
# taken its bus name BACKEND_NAME; without a COMMAND, the portal alone. Returns once the portal
# answers; process ids into session_pids.
start_portal() {
  local dir="$1" portals="$2" backend="$3"
  shift 3
  if (($#)); then
    "$@" >"$dir/portal-backend.log" 2>&1 &
    session_pids+=($!)
    wait_until 10 busctl --user status "$backend" || echo "the portal backend $backend did not start"
  fi
  XDG_DESKTOP_PORTAL_DIR="$portals" /usr/libexec/xdg-desktop-portal >"$dir/portal.log" 2>&1 &
  session_pids+=($!)
  wait_until 10 busctl --user status org.freedesktop.portal.Desktop || echo "the desktop portal did not start"
}
