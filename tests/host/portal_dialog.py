"""What the portal dialog drivers (gnome_share_dialog.py, kde_share_dialog.py) share: walking the
accessibility tree, finding the portal's dialog by its title, and answering each dialog once,
with a "shown" line before the answer and an "answered ANSWER" line once it is gone."""
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node):
    """node and everything under it, depth first."""
    yield node
    for child in children(node):
        yield from walk(child)


def has_state(node, state):
    return node.get_state_set().contains(state)


def showing_dialog(title):
    """(application, window) of the portal's dialog on screen, or None."""
    try:
        for app in children(Atspi.get_desktop(0)):
            for window in children(app):
                if (
                    window.get_name() == title
                    and window.get_role() == Atspi.Role.FRAME
                    and has_state(window, Atspi.StateType.SHOWING)
                ):
                    return app, window
    except GLib.Error:
        # The dialog went away while it was read.
        pass
    return None


def answer_each(title, answer, label):
    """Runs until ended. Each dialog is announced once ("shown"), then answer(app, dialog) is
    tried until it says True (the dialog may not be laid out yet), and "answered LABEL" follows
    once the dialog is gone; then the next one is looked for."""
    while True:
        shown = showing_dialog(title)
        if shown is None:
            time.sleep(0.2)
            continue
        print("shown", flush=True)
        while shown is not None:
            try:
                if answer(*shown):
                    for _ in range(100):
                        if showing_dialog(title) is None:
                            break
                        time.sleep(0.1)
                    print("answered " + label, flush=True)
                    break
            except GLib.Error:
                pass
            time.sleep(0.2)
            shown = showing_dialog(title)
