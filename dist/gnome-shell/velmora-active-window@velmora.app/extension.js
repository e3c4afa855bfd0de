// Tells the Velmora time tracker which application has the focus. GNOME Shell gives applications
// no window list on Wayland; this answers one question on the session bus, from GNOME Shell's own
// connection: the id of the focused window's application (its Wayland app id, or its X11 class).
// Nothing else about the window (its title, its content) is given out.
'use strict';

const { Gio, GLib } = imports.gi;

const OBJECT_PATH = '/app/velmora/ActiveWindow';
const INTERFACE = `
<node>
  <interface name="app.velmora.ActiveWindow1">
    <method name="GetActiveWindow">
      <arg type="s" direction="out" name="appId"/>
    </method>
    <signal name="ActiveWindowChanged">
      <arg type="s" name="appId"/>
    </signal>
  </interface>
</node>`;

class ActiveWindowExtension {
    enable() {
        this._last = null;
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        this._focusChanged = global.display.connect('notify::focus-window', () => this._tell());
        this._tell();
    }

    disable() {
        global.display.disconnect(this._focusChanged);
        this._focusChanged = 0;
        this._object.unexport();
        this._object = null;
    }

    GetActiveWindow() {
        return this._current();
    }

    _current() {
        const window = global.display.focus_window;
        if (!window)
            return '';
        // Mutter gives a Wayland window's app id as its class.
        return window.get_wm_class() || window.get_gtk_application_id() || '';
    }

    _tell() {
        const current = this._current();
        if (current === this._last)
            return;
        this._last = current;
        this._object.emit_signal('ActiveWindowChanged', new GLib.Variant('(s)', [current]));
    }
}

function init() {
    return new ActiveWindowExtension();
}
