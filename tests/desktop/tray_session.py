#!/usr/bin/env python3
"""The installed program on a desktop with a window manager that minimizes (openbox), on an X
server and a session bus of its own:

- without a tray, a start with the autostart flag still shows the window (it is the only way in);
- with a tray (a StatusNotifier watcher served here, standing for the panel's host), the same start
  keeps the window off screen and the tray item appears;
- "Open Velmora" from the item's menu (over com.canonical.dbusmenu, as a panel calls it) maps and
  activates the window; minimized, the same item brings it back, mapped and active.

    tray_session.py <velmora program>
"""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

VELMORA = sys.argv[1]
WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

context = GLib.MainContext.default()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # (bus name, object path) of each registered item


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_until(what, predicate, timeout=60):
    """Serves the bus while waiting; the result of the predicate once it holds."""
    deadline = time.monotonic() + timeout
    tick = GLib.timeout_add(50, lambda: True)
    try:
        while time.monotonic() < deadline:
            context.iteration(True)
            value = predicate()
            if value:
                return value
    finally:
        GLib.source_remove(tick)
    fail("timed out waiting for " + what)


def x(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout.strip()


def visible_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "velmora"],
                         capture_output=True, text=True).stdout.split()
    return [int(w) for w in out]


def wm_state(window):
    # "window state: Normal" / "Iconic"; nothing for a window the manager does not manage.
    return x("xprop", "-id", str(window), "WM_STATE").partition("window state: ")[2].split("\n")[0].strip()


def active_window():
    value = x("xprop", "-root", "_NET_ACTIVE_WINDOW").rpartition("# ")[2]
    try:
        return int(value.split(",")[0], 16)
    except ValueError:
        return 0


def shown_and_active():
    windows = visible_windows()
    if len(windows) != 1:
        return None
    window = windows[0]
    return window if wm_state(window) == "Normal" and active_window() == window else None


# --- the desktop: openbox, and a private home for the program --------------------------------
home = tempfile.mkdtemp(prefix="velmora-tray-")
env = dict(os.environ)
env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
           XDG_CACHE_HOME=home + "/.cache", QT_QPA_PLATFORM="xcb",
           QT_LOGGING_RULES="SystemTray.info=true")
env.pop("XDG_CURRENT_DESKTOP", None)
os.makedirs(home + "/.config/velmora")
with open(home + "/.config/velmora/velmora.conf", "w") as conf:
    # Nothing answers there: the program stays at its sign-in screen.
    conf.write("api_base_url=http://127.0.0.1:9\n")

openbox = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wait_until("openbox", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))


def start_velmora(log):
    return subprocess.Popen([VELMORA, "--autostart"], env=env, stdout=log, stderr=subprocess.STDOUT)


def stop(process, log):
    process.terminate()
    # The bus stays served meanwhile: the program takes its tray item down on the way out.
    deadline = time.monotonic() + 30
    tick = GLib.timeout_add(50, lambda: True)
    while process.poll() is None and time.monotonic() < deadline:
        context.iteration(True)
    GLib.source_remove(tick)
    if process.poll() is None:
        process.kill()
        fail("velmora did not end on SIGTERM:\n" + log_text(log))


def log_text(log):
    log.flush()
    with open(log.name) as f:
        return f.read()


try:
    # --- no tray: the window is shown ----------------------------------------------------------
    with tempfile.NamedTemporaryFile("w+", suffix=".log") as log:
        velmora = start_velmora(log)
        window = wait_until("the window without a tray", shown_and_active)
        print(f"no tray: window 0x{window:x} shown and active", flush=True)
        if "no system tray on this desktop" not in log_text(log):
            fail("the log does not say there is no tray:\n" + log_text(log))
        stop(velmora, log)

    # --- a StatusNotifier host ----------------------------------------------------------------
    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            items.append(item)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0],)))
        invocation.return_value(None)

    def on_get(connection, sender, path, interface, name):
        return {
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "RegisteredStatusNotifierItems": GLib.Variant("as", [i[0] for i in items]),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
    owned = []
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: owned.append(True), lambda *a: fail("could not own " + WATCHER))
    wait_until("the watcher's name", lambda: owned)

    with tempfile.NamedTemporaryFile("w+", suffix=".log") as log:
        velmora = start_velmora(log)
        service, item_path = wait_until("the tray item", lambda: items[0] if items else None)
        # The item is there once the first frame is; the window never came on screen.
        if visible_windows():
            fail("started at login with a tray, the window is on screen")
        print(f"tray item {service}{item_path}; window kept off screen", flush=True)

        def item_property(name):
            return bus.call_sync(service, item_path, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                                 None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]

        menu_path = item_property("Menu")

        def click(label):
            bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)),
                          None, Gio.DBusCallFlags.NONE, 5000, None)
            _, layout = bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                                      None).unpack()
            ids = [child[0] for child in layout[2] if child[1].get("label", "").replace("_", "") == label]
            if not ids:
                fail(f'no "{label}" in the tray menu: {[c[1].get("label") for c in layout[2]]}')
            bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)),
                          None, Gio.DBusCallFlags.NONE, 5000, None)

        click("Open Velmora")
        window = wait_until("the window after Open Velmora", shown_and_active)
        print(f"Open Velmora: window 0x{window:x} mapped and active", flush=True)

        subprocess.run(["xdotool", "windowminimize", str(window)], check=True)
        wait_until("the window minimized", lambda: wm_state(window) == "Iconic")
        print("minimized", flush=True)
        click("Open Velmora")
        restored = wait_until("the window brought back by Open Velmora", shown_and_active)
        if restored != window:
            fail(f"another window came up: 0x{restored:x}")
        print(f"Open Velmora: window 0x{window:x} normal and active again", flush=True)
        stop(velmora, log)
finally:
    openbox.terminate()
    openbox.wait(timeout=20)
    subprocess.run(["rm", "-rf", home])
print("PASS", flush=True)
