#!/usr/bin/env python3
"""Answers the GNOME desktop portal's "Screen Share" dialog as a person would, over AT-SPI: picks
every monitor in the list, leaves "Remember this selection" as it is (checked), and presses
Share (or Cancel). Runs until it is ended; prints a line when it sees a dialog, before it
answers, and one once the dialog is gone:

    gnome_share_dialog.py share|cancel

    shown
    answered share        (or: answered cancel)
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ANSWER = sys.argv[1] if len(sys.argv) > 1 else "share"
TITLE = "Screen Share"


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find(node, test):
    """The first object under node (depth first) for which test holds."""
    try:
        if test(node):
            return node
        for child in children(node):
            found = find(child, test)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        # The dialog went away while it was read.
        return None
    return None


def dialogs():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        for window in children(app):
            if window.get_name() == TITLE and window.get_role() == Atspi.Role.FRAME:
                yield window


def has_state(node, state):
    return node.get_state_set().contains(state)


def button(dialog, label):
    # GTK names a button by its mnemonic text and its label: "_Share Share".
    return find(dialog, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name().split(" ")[-1] == label)


def answer(dialog):
    if ANSWER == "share":
        monitors = find(dialog, lambda n: n.get_role() == Atspi.Role.LIST and "Selection" in n.get_interfaces())
        if monitors is None or monitors.get_child_count() == 0:
            return False
        # Every monitor, as someone sharing all their screens picks them.
        for index in range(monitors.get_child_count()):
            Atspi.Selection.select_child(monitors, index)
        target = button(dialog, "Share")
        # Share turns sensitive once a monitor is selected.
        for _ in range(50):
            if target is not None and has_state(target, Atspi.StateType.SENSITIVE):
                break
            time.sleep(0.1)
            target = button(dialog, "Share")
    else:
        target = button(dialog, "Cancel")
    if target is None or not has_state(target, Atspi.StateType.SENSITIVE):
        return False
    Atspi.Action.do_action(target, 0)
    return True


def showing_dialog():
    for dialog in dialogs():
        if has_state(dialog, Atspi.StateType.SHOWING):
            return dialog
    return None


def main():
    while True:
        dialog = showing_dialog()
        if dialog is not None:
            print("shown", flush=True)
        if dialog is not None and answer(dialog):
            # One line per dialog: the next is looked for once this one is gone.
            for _ in range(100):
                if showing_dialog() is None:
                    break
                time.sleep(0.1)
            print("answered " + ANSWER, flush=True)
        time.sleep(0.2)


if __name__ == "__main__":
    main()
