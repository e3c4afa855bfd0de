#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;
class QSocketNotifier;

namespace velmora {

// One client connection to the Wayland compositor, owned by the host's handlers rather than
// shared with the toolkit's: the toolkit may run on Xwayland, and its connection is not ours to
// add listeners to. Events are read on the main thread as they arrive; a compositor that goes
// away leaves the connection broken (isBroken), and the owner connects again.
class WaylandClient : public QObject {
    Q_OBJECT
public:
    struct Global {
        uint32_t name = 0;
        QByteArray interface;
        uint32_t version = 0;
    };

    ~WaylandClient() override;
    WaylandClient(const WaylandClient &) = delete;
    WaylandClient &operator=(const WaylandClient &) = delete;

    // Connects to $WAYLAND_DISPLAY (a socket name in $XDG_RUNTIME_DIR or an absolute path), or to
    // the given one, and waits for the list of globals. Nothing when there is no compositor.
    static std::shared_ptr<WaylandClient> connect(const QByteArray &socket = {});

    wl_display *display() const { return m_display; }
    bool isBroken() const;
    // Whether the compositor offers the interface.
    bool offers(const char *interfaceName) const;
    // Binds the compositor's global of that interface at the highest version both sides know;
    // nullptr when it is not offered.
    void *bind(const wl_interface *interface, uint32_t highestVersion);
    // The first seat, bound once.
    wl_seat *seat();

    // Sends what is queued and waits until the compositor has answered it all; false when the
    // connection broke.
    bool roundtrip();
    // Sends what is queued without waiting.
    void flush();

Q_SIGNALS:
    // The compositor closed the connection or it failed.
    void broken();

private:
    explicit WaylandClient(wl_display *display);
    void readEvents();
    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
                         uint32_t version);
    static void onGlobalRemove(void *data, wl_registry *registry, uint32_t name);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    QList<Global> m_globals;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_reportedBroken = false;
};

} // namespace velmora
