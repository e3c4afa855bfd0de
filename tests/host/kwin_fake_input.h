#pragma once

// Input through KWin's fake-input protocol, on a Wayland connection of its own: input as the
// compositor sees a person's keyboard and pointer (KDE's own remote-input tools send it so).
// KWin offers the protocol to a test compositor's every client (tests/support/kde_session.sh).

#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstring>

class KWinFakeInput {
public:
    KWinFakeInput() = default;
    KWinFakeInput(const KWinFakeInput &) = delete;
    KWinFakeInput &operator=(const KWinFakeInput &) = delete;
    ~KWinFakeInput() {
        if (m_input)
            org_kde_kwin_fake_input_destroy(m_input);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }

    // False where the compositor offers no fake-input protocol with keys (version 4).
    bool open() {
        m_display = wl_display_connect(nullptr);
        if (!m_display)
            return false;
        m_registry = wl_display_get_registry(m_display);
        static const wl_registry_listener listener = {&KWinFakeInput::global, &KWinFakeInput::globalRemove};
        wl_registry_add_listener(m_registry, &listener, this);
        if (wl_display_roundtrip(m_display) < 0 || !m_input)
            return false;
        org_kde_kwin_fake_input_authenticate(m_input, "velmora tests", "input in a test session");
        return wl_display_roundtrip(m_display) >= 0;
    }

    void pressShift() {
        org_kde_kwin_fake_input_keyboard_key(m_input, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
        org_kde_kwin_fake_input_keyboard_key(m_input, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_flush(m_display);
    }

    // The pointer to (x, y) of the desktop's layout, then a left click there. True once KWin has
    // taken all of it in.
    bool click(double x, double y) {
        org_kde_kwin_fake_input_pointer_motion_absolute(m_input, wl_fixed_from_double(x),
                                                        wl_fixed_from_double(y));
        if (wl_display_roundtrip(m_display) < 0)
            return false;
        org_kde_kwin_fake_input_button(m_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        if (wl_display_roundtrip(m_display) < 0)
            return false;
        org_kde_kwin_fake_input_button(m_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        return wl_display_roundtrip(m_display) >= 0;
    }

private:
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface,
                       uint32_t version) {
        auto *self = static_cast<KWinFakeInput *>(data);
        // Keys came with version 4, absolute pointer motion with 3.
        if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
            self->m_input = static_cast<org_kde_kwin_fake_input *>(
                wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    org_kde_kwin_fake_input *m_input = nullptr;
};
