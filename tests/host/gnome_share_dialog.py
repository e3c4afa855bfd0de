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

# The shared part sits beside this script; no compiled copy is left in the source tree.
sys.dont_write_bytecode = True
from portal_dialog import answer_each, has_state, walk  # noqa: E402

ANSWER = sys.argv[1] if len(sys.argv) > 1 else "share"
TITLE = "Screen Share"


def find(node, test):
    """The first object under node (depth first) for which test holds."""
    return next((n for n in walk(node) if test(n)), None)


def button(dialog, label):
    # GTK names a button by its mnemonic text and its label: "_Share Share".
    return find(dialog, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name().split(" ")[-1] == label)


def answer(app, dialog):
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


def main():
    answer_each(TITLE, answer, ANSWER)


if __name__ == "__main__":
    main()
