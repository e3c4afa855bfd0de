#include "platform/tray_presence.h"

#include "shared/logging.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>
#include <QWidget>

namespace velmora {

TrayPresence::TrayPresence(std::function<bool()> probe, QObject *parent)
    : QObject(parent),
      m_probe(probe ? std::move(probe) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    m_available = m_probe();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // A StatusNotifier host announces itself through the watcher; a panel restarting takes
        // the watcher down and brings it back.
        m_watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { recheck(); });
    }
    if (!m_available)
        qCInfo(lcSystemTray).noquote()
            << QStringLiteral("no system tray on this desktop: the window stays the way "
                              "back in");
}

TrayPresence::~TrayPresence() = default;

bool TrayPresence::recheck() {
    const bool now = m_probe();
    if (now != m_available) {
        m_available = now;
        qCInfo(lcSystemTray).noquote() << (now ? QStringLiteral("a system tray is there now")
                                               : QStringLiteral("the system tray went away"));
        emit availabilityChanged(now);
    }
    return now;
}

WindowCloseGuard::WindowCloseGuard(QWidget &window, TrayPresence &tray, std::function<bool()> sessionRunning,
                                   QObject *parent)
    : QObject(parent), m_window(window), m_tray(tray), m_sessionRunning(std::move(sessionRunning)) {
    window.installEventFilter(this);
}

bool WindowCloseGuard::eventFilter(QObject *watched, QEvent *event) {
    if (watched != &m_window || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (m_tray.recheck() || !m_sessionRunning || !m_sessionRunning())
        return QObject::eventFilter(watched, event);
    event->ignore();
    m_window.setWindowState((m_window.windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
    explainOnce();
    return true;
}

void WindowCloseGuard::explainOnce() {
    if (m_explained)
        return;
    m_explained = true;
    qCInfo(lcSystemTray).noquote() << QStringLiteral(
        "closing the window minimizes it while a session runs: this desktop shows no tray "
        "item to bring it back from");
}

} // namespace velmora
