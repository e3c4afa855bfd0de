#!/usr/bin/env bash
# Starts the application as a newcomer does, once for every build the project makes, on a machine
# without a display: `scripts/run` itself (the `dev` build), the `ci` build's program, and the
# program of the Debian package that `scripts/package` builds, unpacked.
#
# Each start gets an empty home folder and no display, session bus or keyring of its own, as a
# fresh machine has. It passes when the reference server answers, the application shows its
# sign-in screen and both are still running 30 s later, and when, stopped as Ctrl+C stops them,
# both end in order: the application quits on the signal with status 0, the server closes its
# database, and no process of the start is left.
#
# Each build is made first; then the starts run side by side, each on its own port, home folder
# and display, and their reports are printed in order.
#
#   tests/start/start_checks.sh [--build-only] [dev] [ci] [package]     (all three without arguments)
#   --build-only   makes the builds the starts need, and starts nothing
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

build_only=0
checks=()
for arg in "$@"; do
  case "$arg" in
  --build-only) build_only=1 ;;
  *) checks+=("$arg") ;;
  esac
done
((${#checks[@]})) || checks=(dev ci package)
alive_seconds="${VELMORA_START_ALIVE_SECONDS:-30}"

work=$(mktemp -d /tmp/velmora-start.XXXXXX)
trap 'rm -rf "$work"' EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

answers() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, urllib.request, urllib.error
try:
    urllib.request.urlopen(sys.argv[1], timeout=5)
except urllib.error.HTTPError:
    pass  # any HTTP answer is an answer
except Exception as error:
    print(error)
    sys.exit(1)
PY
}

# The processes started under the given home folder (daemons leave the process group, not the
# environment they were started with), as "pid:name" words.
leftovers() {
  local entry
  for entry in /proc/[0-9]*; do
    if { tr '\0' '\n' <"$entry/environ"; } 2>/dev/null | grep -qxF "HOME=$1"; then
      printf '%s:%s ' "${entry#/proc/}" "$(cat "$entry/comm" 2>/dev/null)"
    fi
  done
}

# runs <home> <name>: whether a process of that name runs under that home folder.
runs() {
  leftovers "$1" | tr ' ' '\n' | grep -q ":$2\$"
}

# wait_for <file> <pattern> <seconds> <pid>: true once the file holds the pattern; false when the
# time runs out or the process ends first.
wait_for() {
  local deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    grep -q -- "$2" "$1" && return 0
    kill -0 "$4" 2>/dev/null || { grep -q -- "$2" "$1"; return; }
    sleep 0.2
  done
  return 1
}

# check <name> [VAR=value…]: runs scripts/run with those variables in a clean environment.
check() {
  local name=$1
  shift
  local dir="$work/$name" port
  mkdir -p "$dir/home"
  port=$(free_port)
  local out="$dir/run.log"
  echo "== start check: $name"
  # A fresh user's environment: no display, no session bus, nothing of this session's. setsid
  # makes the start a process group of its own, which is what Ctrl+C signals; SIGINT is set back
  # to its default, as a terminal's foreground job has it (a background job here ignores it).
  env -i PATH="$PATH" HOME="$dir/home" LANG=C.UTF-8 TERM=dumb VELMORA_SERVER_PORT="$port" "$@" \
    /usr/bin/python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
    setsid scripts/run >"$out" 2>&1 </dev/null &
  local pid=$!
  local failure=""

  if ! wait_for "$out" "Local Velmora server: " 900 "$pid"; then
    failure="the server did not start"
  elif ! answers "http://127.0.0.1:$port/"; then
    failure="the server does not answer on port $port"
  elif ! wait_for "$out" "Navigator: showing /AuthenticationScreen" 120 "$pid"; then
    failure="the application did not show its sign-in screen"
  else
    sleep "$alive_seconds"
    if ! runs "$dir/home" velmora; then
      failure="the application did not live ${alive_seconds} s"
    elif ! runs "$dir/home" velmora-server; then
      failure="the server did not live ${alive_seconds} s"
    elif ! answers "http://127.0.0.1:$port/"; then
      failure="the server no longer answers after ${alive_seconds} s"
    elif [ "$(grep -o 'Navigator: showing /[A-Za-z]*' "$out" | tail -n1)" != "Navigator: showing /AuthenticationScreen" ]; then
      failure="the application left its sign-in screen: $(grep -o 'Navigator: showing /[A-Za-z]*' "$out" | tail -n1)"
    fi
  fi

  # Ctrl+C: SIGINT to every process of the start.
  kill -INT -- "-$pid" 2>/dev/null || true
  local status=0 deadline=$((SECONDS + 30))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    [ -n "$failure" ] || failure="scripts/run did not end within 30 s of Ctrl+C"
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  wait "$pid" || status=$?
  local server_log
  server_log=$(grep -o 'log in [^)]*' "$out" | head -n1 | cut -c8-)
  if [ -z "$failure" ]; then
    if ! grep -q "SIGINT received: quitting" "$out"; then
      failure="the application did not quit on the signal"
    elif [ "$status" -ne 0 ] && [ "$status" -ne 130 ]; then
      failure="scripts/run ended with status $status"
    elif grep -qiE "segmentation fault|core dumped|aborted" "$out"; then
      failure="a process crashed"
    elif [ -z "$server_log" ] || ! grep -q "Stopped" "$server_log"; then
      failure="the server did not stop in order"
    elif [ -n "$(leftovers "$dir/home")" ]; then
      failure="processes of the start are left: $(leftovers "$dir/home")"
    fi
  fi
  pkill -KILL -g "$pid" 2>/dev/null || true
  for left in $(leftovers "$dir/home" | cut -d: -f1); do kill -KILL "$left" 2>/dev/null || true; done
  [ -n "$server_log" ] && rm -f "$server_log"

  if [ -n "$failure" ]; then
    echo "FAIL: $name: $failure (exit status $status)"
    echo "---- output of scripts/run ----"
    cat "$out"
    echo "-------------------------------"
    return 1
  fi
  echo "PASS: $name: signed-out start on port $port, alive after ${alive_seconds} s, ended in order"
}

# build <name>: makes what the start of that build runs.
build() {
  case "$1" in
  dev)
    # As the README says: scripts/run, which builds the dev preset itself; built first here, so
    # that the wait for the start does not take in the build.
    cmake --preset dev >/dev/null && cmake --build --preset dev --target velmora velmora-server >/dev/null
    ;;
  ci)
    cmake --preset ci >/dev/null && cmake --build --preset ci --target velmora velmora-server >/dev/null
    ;;
  package)
    # Warnings as errors change no generated code: with them, the package's objects are the ones
    # the ci build left in the compiler cache.
    VELMORA_PACKAGE_CMAKE_ARGS="-DVELMORA_WERROR=ON" scripts/package >"$work/package.log" 2>&1 ||
      { cat "$work/package.log"; return 1; }
    # The packaged program runs against the dev build's server (the package holds no server).
    cmake --preset dev >/dev/null && cmake --build --preset dev --target velmora-server >/dev/null
    ;;
  *)
    echo "unknown build: $1 (dev, ci, package)"
    return 1
    ;;
  esac
}

# start <name>: the start check of a build made by build().
start() {
  case "$1" in
  dev) check dev ;;
  ci) check ci VELMORA_BUILD_DIR="$root/build/ci" ;;
  package)
    local deb
    deb=$(ls -t build/package/velmora_*.deb | head -n1)
    dpkg-deb -x "$deb" "$work/package-root"
    check package VELMORA_BUILD_DIR="$root/build/dev" VELMORA_PROGRAM="$work/package-root/usr/bin/velmora"
    ;;
  esac
}

passed=0
failed=0
built=()
for name in "${checks[@]}"; do
  if build "$name"; then
    built+=("$name")
  else
    echo "FAIL: $name: the build failed"
    failed=$((failed + 1))
  fi
done
if ((build_only)); then
  ((failed == 0))
  exit
fi

pids=()
for name in "${built[@]}"; do
  # As under `if`: a check reads its failures itself, so errexit does not end it half way.
  (
    set +e
    start "$name"
  ) >"$work/$name.report" 2>&1 &
  pids+=($!)
done
for i in "${!built[@]}"; do
  if wait "${pids[$i]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  cat "$work/${built[$i]}.report"
done
echo "start checks: $passed passed, $failed failed"
((failed == 0))
