#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "platform/machine_state_watch.h"
#include "velmora_app_export.h"

namespace velmora {

// The machine's state from systemd-logind on the system bus (sleep, and the lock of our own
// login session) and from the desktop's screen saver on the session bus (lock). While it runs it
// holds a "delay" sleep inhibitor, so the machine waits for aboutToSleep's listeners before it
// sleeps; the lock is handed to them and taken anew on wake.
class VELMORA_APP_EXPORT LogindMachineStateWatch : public MachineStateWatch {
    Q_OBJECT
public:
    // A screen saver's bus name, object and interface; its ActiveChanged(bool) says locked or not.
    struct ScreenSaver {
        QString service;
        QString path;
        QString interface;
    };

    struct Config {
        QDBusConnection loginBus = QDBusConnection::systemBus();
        QString loginService = QStringLiteral("org.freedesktop.login1");
        QDBusConnection desktopBus = QDBusConnection::sessionBus();
        QList<ScreenSaver> screenSavers = defaultScreenSavers();
        // Our login session when the process is not inside one (started by the user's service
        // manager, say); empty: XDG_SESSION_ID.
        QString sessionId;
    };

    static QList<ScreenSaver> defaultScreenSavers();

    explicit LogindMachineStateWatch(Config config, QObject *parent = nullptr);
    ~LogindMachineStateWatch() override;

    // Subscribes to the signals, takes the sleep inhibitor and looks up our login session.
    void start();

    // Whether the sleep inhibitor is held now.
    bool holdsSleepLock() const { return m_sleepLock.isValid(); }
    // Our login session's object, once found.
    std::optional<QString> sessionPath() const { return m_sessionPath; }

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
    void onSessionLock();
    void onSessionUnlock();
    void onScreenSaverActive(bool active);

private:
    QCoro::Task<> _takeSleepLock();
    QCoro::Task<> _watchOwnSession();

    Config m_config;
    QDBusUnixFileDescriptor m_sleepLock;
    bool m_takingLock = false;
    std::optional<QString> m_sessionPath;
};

} // namespace velmora
