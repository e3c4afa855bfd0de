#include "linux/gnome_shell_active_window.h"

#include "linux/host_log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace velmora {

namespace {

constexpr int callTimeoutMs = 5000;

} // namespace

GnomeShellActiveWindow::GnomeShellActiveWindow(QDBusConnection bus, QString service)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_presence(m_bus, m_service) {}

void GnomeShellActiveWindow::start() {
    if (m_started || m_starting)
        return;
    if (!m_listening) {
        // Matched on the Shell's name: the bus delivers the signal only from the name's owner.
        m_listening =
            m_bus.connect(m_service, QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                          QStringLiteral("ActiveWindowChanged"), this, SLOT(onActiveWindowChanged(QString)));
    }
    m_starting = true;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(m_service, QString::fromLatin1(objectPath),
                                       QString::fromLatin1(interfaceName), QStringLiteral("GetActiveWindow"));
    auto *asking = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, callTimeoutMs), this);
    connect(asking, &QDBusPendingCallWatcher::finished, this, [this, asking] {
        asking->deleteLater();
        m_starting = false;
        const QDBusPendingReply<QString> answer = *asking;
        if (answer.isValid()) {
            if (!m_started)
                hostLog(QStringLiteral("active application reported by the GNOME Shell extension"));
            m_started = true;
            m_activeClass = answer.value();
        } else if (!m_toldHowToEnable) {
            m_toldHowToEnable = true;
            hostLog(QStringLiteral("the active application on GNOME needs the \"Velmora active window\" "
                                   "extension: turn it on in the Extensions app, or run "
                                   "\"gnome-extensions enable %1\"")
                        .arg(QString::fromLatin1(extensionUuid)));
        }
        Q_EMIT settled();
    });
}

std::optional<QString> GnomeShellActiveWindow::activeClass() const {
    if (!m_started || m_activeClass.isEmpty())
        return std::nullopt;
    return m_activeClass;
}

void GnomeShellActiveWindow::onActiveWindowChanged(const QString &appId) {
    if (!m_started) {
        hostLog(QStringLiteral("active application reported by the GNOME Shell extension"));
        m_started = true;
    }
    m_activeClass = appId;
}

} // namespace velmora
