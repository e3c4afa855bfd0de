#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

#include "linux/service_presence.h"

namespace velmora {

// GNOME Shell gives applications no window list on Wayland. The package ships a small Shell
// extension ("Velmora active window", enabled by the user in Extensions) that answers from the
// Shell's own connection which application has the focus, and tells when that changes. Without it
// the active application is not known, and the log says once how to enable it. Nothing here waits
// on the bus: the first answer comes later, and only the Shell's connection is listened to.
class GnomeShellActiveWindow : public QObject {
    Q_OBJECT
public:
    static constexpr const char *defaultService = "org.gnome.Shell";
    static constexpr const char *objectPath = "/app/velmora/ActiveWindow";
    static constexpr const char *interfaceName = "app.velmora.ActiveWindow1";
    static constexpr const char *extensionUuid = "velmora-active-window@velmora.app";

    explicit GnomeShellActiveWindow(QDBusConnection bus,
                                    QString service = QString::fromLatin1(defaultService));

    // Whether GNOME Shell is on the bus; nothing until the bus answered (soon after construction).
    std::optional<bool> isOffered() const { return m_presence.isPresent(); }
    // Hands isOffered() to `then` once the bus has said.
    void whenOfferKnown(std::function<void(bool)> then) { m_presence.whenKnown(std::move(then)); }

    // Asks the extension once and listens for its changes. Once the answer is in, isStarting() is
    // false and isStarted() tells whether the extension answered; an extension enabled later is
    // heard from at its first change.
    void start();
    bool isStarting() const { return m_starting; }
    bool isStarted() const { return m_started; }

    // The application the extension last named; nothing before its first word or when no window
    // has the focus.
    std::optional<QString> activeClass() const;

Q_SIGNALS:
    // The first answer to start() came in: isStarting() is false from here on.
    void settled();

private Q_SLOTS:
    void onActiveWindowChanged(const QString &appId);

private:
    QDBusConnection m_bus;
    QString m_service;
    ServicePresence m_presence;
    bool m_starting = false;
    bool m_started = false;
    bool m_listening = false;
    bool m_toldHowToEnable = false;
    QString m_activeClass;
};

} // namespace velmora
