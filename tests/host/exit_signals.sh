#!/usr/bin/env bash
# Starts the velmora program with private data folders and ends it with SIGTERM, then again with
# SIGINT: each time it must leave through its event loop (its log says so) and end with status 0.
set -euo pipefail
program="$1"
home=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export QT_QPA_PLATFORM=xcb

for signal in TERM INT; do
  log="$home/$signal.log"
  "$program" >"$log" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1 100); do
    window=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Velmora Desktop$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "no visible window"; cat "$log"; exit 1
  fi
  kill -"$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  pid=""
  if [ "$status" -ne 0 ]; then
    echo "velmora ended with status $status after SIG$signal"; cat "$log"; exit 1
  fi
  if ! grep -q "^\[Velmora\] SIG$signal received: quitting" "$log"; then
    echo "velmora did not leave through its event loop after SIG$signal"; cat "$log"; exit 1
  fi
  if grep -q "still pending" "$log"; then
    echo "preference writes were left behind after SIG$signal"; cat "$log"; exit 1
  fi
  echo "SIG$signal: status 0"
done
echo "2 passed, 0 failed"
