# Sourced by the desktop session scripts (wayland_session.sh, gnome_session.sh, kde_session.sh).
# start_pipewire DIR: starts PipeWire and its session manager, WirePlumber, in this session's
# XDG_RUNTIME_DIR, logging to DIR/pipewire.log and DIR/wireplumber.log, and returns once both are
# ready, as a desktop's login has them before its portals: PipeWire answering on its socket, and
# WirePlumber connected with its policy (it links a reader's stream to a screen cast's node). A
# portal started sooner finds no PipeWire and offers no screen cast; a stream connected sooner is
# never linked. Their process ids go into the array pipewire_pids. Fails when either does not
# become ready in time, with its log.
start_pipewire() {
  local dir="$1"
  pipewire_pids=()
  pipewire >"$dir/pipewire.log" 2>&1 &
  pipewire_pids+=($!)
  local ready=0
  for _ in $(seq 1 400); do
    if pw-cli info 0 >/dev/null 2>&1; then ready=1; break; fi
    kill -0 "${pipewire_pids[0]}" 2>/dev/null || break
    sleep 0.05
  done
  if ((!ready)); then
    echo "PipeWire did not start:"; cat "$dir/pipewire.log"
    return 1
  fi
  wireplumber >"$dir/wireplumber.log" 2>&1 &
  pipewire_pids+=($!)
  # WirePlumber publishes the "default" metadata once its policy is loaded.
  ready=0
  for _ in $(seq 1 400); do
    if pw-cli ls Metadata 2>/dev/null | grep -q 'metadata.name = "default"'; then ready=1; break; fi
    kill -0 "${pipewire_pids[1]}" 2>/dev/null || break
    sleep 0.05
  done
  if ((!ready)); then
    echo "WirePlumber did not start:"; cat "$dir/wireplumber.log"
    return 1
  fi
}
