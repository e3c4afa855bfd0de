#!/usr/bin/env python3
"""Answers the KDE desktop portal's "Screen Sharing" dialog as a person would: finds it over
AT-SPI, clicks each screen (or window) of its list with the pointer (KWin's fake-input protocol,
through the kwin_click helper: the list's cards take no keyboard focus and offer no action), leaves
"Allow restoring on future sessions" as it is (checked), and presses Share (or Cancel). A list of
screens also holds "New Virtual Output" (and "Full Workspace" where there are several screens):
those are left alone. Runs until it is ended; prints a line when it sees a dialog, before it answers, and one
once the dialog is gone:

    kde_share_dialog.py KWIN_CLICK share|cancel

    shown
    answered share        (or: answered cancel)

Where the dialog lies on the desktop only KWin knows (a Wayland client does not know its own
place): a KWin script reports it over D-Bus to this driver.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# The shared part sits beside this script; no compiled copy is left in the source tree.
sys.dont_write_bytecode = True
from portal_dialog import answer_each, has_state, walk  # noqa: E402

CLICK = sys.argv[1]
ANSWER = sys.argv[2] if len(sys.argv) > 2 else "share"
TITLE = "Screen Sharing"
NOT_SCREENS = ("New Virtual Output", "Full Workspace")


class WindowPlaces:
    """Asks KWin, through a script of its own, where a program's windows lie on the desktop."""

    INTERFACE = "org.velmora.test.WindowPlaces"
    # One JSON text per window (a script's numbers reach D-Bus as integers or doubles, as they come).
    XML = f"""<node><interface name="{INTERFACE}"><method name="place">
        <arg type="s" direction="in"/></method></interface></node>"""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.places = []
        node = Gio.DBusNodeInfo.new_for_xml(self.XML)
        self.bus.register_object("/places", node.interfaces[0], self._on_call, None, None)

    def _on_call(self, _connection, _sender, _path, _interface, _method, parameters, invocation):
        self.places.append(json.loads(parameters.unpack()[0]))
        invocation.return_value(None)

    def _scripting(self, method, signature=None, *arguments):
        return self.bus.call_sync(
            "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method,
            GLib.Variant(signature, arguments) if signature else None, None, 0, 5000, None).unpack()

    def of(self, pid):
        """The program's windows: caption, and where its surface lies (x, y, width, height)."""
        self.places = []
        # bufferGeometry is where the surface lies, inside the decoration KWin draws.
        script = f"""
            function tell(place) {{
                callDBus("{self.bus.get_unique_name()}", "/places", "{self.INTERFACE}", "place",
                         JSON.stringify(place));
            }}
            var windows = workspace.clientList();
            for (var i = 0; i < windows.length; ++i) {{
                var w = windows[i];
                if (w.pid != {pid}) continue;
                var g = w.bufferGeometry;
                tell({{caption: w.caption, x: g.x, y: g.y, width: g.width, height: g.height}});
            }}
            tell({{end: true}});
        """
        handle, path = tempfile.mkstemp(suffix=".js")
        os.write(handle, script.encode())
        os.close(handle)
        name = f"velmora-window-places-{os.getpid()}"
        try:
            self._scripting("unloadScript", "(s)", name)
            self._scripting("loadScript", "(ss)", path, name)
            self._scripting("start")
            context = GLib.MainContext.default()
            deadline = time.monotonic() + 5
            while not any(place.get("end") for place in self.places) and time.monotonic() < deadline:
                context.iteration(False)
                time.sleep(0.01)
        finally:
            self._scripting("unloadScript", "(s)", name)
            os.unlink(path)
        return [place for place in self.places if not place.get("end")]


def dialog_place(places, app, dialog):
    """Where the dialog's surface lies on the desktop: KWin's window of that program and size."""
    size = dialog.get_extents(Atspi.CoordType.SCREEN)
    for window in places.of(app.get_process_id()):
        if (window["caption"].startswith(TITLE) and round(window["width"]) == size.width and
                round(window["height"]) == size.height):
            return window["x"], window["y"]
    return None


def intersect(a, b):
    left, top = max(a.x, b.x), max(a.y, b.y)
    right, bottom = min(a.x + a.width, b.x + b.width), min(a.y + a.height, b.y + b.height)
    return (left, top, right - left, bottom - top) if right > left and bottom > top else None


def screens(dialog):
    """The cards of the dialog's list that are screens or windows, each with what of it is in view."""
    found = []
    for item in walk(dialog):
        if item.get_role() != Atspi.Role.LIST_ITEM:
            continue
        names = [n.get_name() for n in walk(item) if n.get_role() == Atspi.Role.LABEL]
        if any(name in NOT_SCREENS for name in names):
            continue
        # Qt gives a Wayland window's extents from its own corner: the surface's coordinates.
        viewport = item.get_parent().get_extents(Atspi.CoordType.SCREEN)
        found.append((item, intersect(item.get_extents(Atspi.CoordType.SCREEN), viewport)))
    return found


def button(dialog, label):
    return next((n for n in walk(dialog) if n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == label), None)


def answer(places, app, dialog):
    """True once the dialog is answered; False to look again (it is not laid out yet)."""
    if ANSWER == "share":
        place = dialog_place(places, app, dialog)
        cards = screens(dialog)
        if place is None or not cards or any(visible is None for _, visible in cards):
            return False
        for card, (x, y, width, height) in cards:
            # A click toggles: a card an earlier look already selected stays as it is.
            if has_state(card, Atspi.StateType.CHECKED):
                continue
            if subprocess.call([CLICK, str(place[0] + x + width / 2), str(place[1] + y + height / 2)]) != 0:
                return False
        if not all(has_state(card, Atspi.StateType.CHECKED) for card, _ in screens(dialog)):
            return False
        target = button(dialog, "Share")
    else:
        target = button(dialog, "Cancel")
    if target is None or not has_state(target, Atspi.StateType.SENSITIVE):
        return False
    Atspi.Action.do_action(target, 0)
    return True


def main():
    places = WindowPlaces()
    answer_each(TITLE, lambda app, dialog: answer(places, app, dialog), ANSWER)


if __name__ == "__main__":
    main()
