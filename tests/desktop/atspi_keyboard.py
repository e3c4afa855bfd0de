#!/usr/bin/env python3
"""Drives a running Qt program the way a screen-reader user does: over AT-SPI it reads what the
program exposes, and it moves and acts with the keyboard only (key events through XTest, with
xdotool, to the window that has the focus).

    atspi_keyboard.py <pid> <command>...

Commands, run in order; each prints one JSON line:
  read:<prefix>      the name of the first showing object whose name starts with <prefix>
  cycle              presses Tab until the focus comes back to where it was; every focused
                     object's name, role and extents on screen (x, y, width, height)
  focus:<name>       presses Tab until the object named <name> has the focus
  key:<keysym name>  presses and releases one key (Return, space, Tab, Escape)
  wait:<name>        until a showing object named <name> exists
"""
import json
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

PID = int(sys.argv[1])
KEYS = ("Return", "space", "Tab", "Escape")


def fail(message):
    print(json.dumps({"error": message}), flush=True)
    sys.exit(1)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == PID:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def has(node, state):
    try:
        return node.get_state_set().contains(state)
    except Exception:
        return False


def eventually(what, find, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)
    fail("timed out: " + what)


def app_node():
    return eventually("the application on the accessibility bus", application)


def showing_named(predicate):
    for node in walk(app_node()):
        try:
            name = node.get_name() or ""
        except Exception:
            continue
        if predicate(name) and has(node, Atspi.StateType.SHOWING):
            return node
    return None


def focused():
    for node in walk(app_node()):
        if has(node, Atspi.StateType.FOCUSED):
            return node
    return None


def describe(node):
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    return {"name": node.get_name() or "", "role": node.get_role_name(),
            "extents": [extents.x, extents.y, extents.width, extents.height]}


def press(keysym_name):
    if keysym_name not in KEYS:
        fail("no such key: " + keysym_name)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keysym_name], check=True)


def tab():
    """One Tab; the newly focused object (the focus may also stay on a lone control)."""
    before = focused()
    before_key = None if before is None else (before.get_name(), describe(before)["extents"])
    press("Tab")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        now = focused()
        if now is not None:
            key = (now.get_name(), describe(now)["extents"])
            if key != before_key:
                return now
        time.sleep(0.05)
    return focused()


for command in sys.argv[2:]:
    verb, _, argument = command.partition(":")
    if verb == "read":
        node = eventually(f'an object named "{argument}…"', lambda: showing_named(lambda n: n.startswith(argument)))
        print(json.dumps({"read": node.get_name()}), flush=True)
    elif verb == "wait":
        eventually(f'an object named "{argument}"', lambda: showing_named(lambda n: n == argument))
        print(json.dumps({"shown": argument}), flush=True)
    elif verb == "key":
        press(argument)
        print(json.dumps({"pressed": argument}), flush=True)
    elif verb == "focus":
        for _ in range(40):
            now = focused()
            if now is not None and now.get_name() == argument:
                break
            tab()
        else:
            fail(f'Tab never reached "{argument}"')
        print(json.dumps({"focused": describe(focused())}), flush=True)
    elif verb == "cycle":
        seen = []
        start = focused() or tab()
        first = describe(start)
        seen.append(first)
        for _ in range(40):
            node = tab()
            if node is None:
                fail("no object has the focus")
            entry = describe(node)
            if entry == first:
                break
            seen.append(entry)
        else:
            fail("Tab did not come back around: " + json.dumps(seen))
        print(json.dumps({"cycle": seen}), flush=True)
    else:
        fail("unknown command " + command)
