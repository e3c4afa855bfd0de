#include "platform/logind_machine_state_watch.h"

#include "shared/async.h"
#include "shared/logging.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QPointer>

#include <QCoro/QCoroDBusPendingReply>

#include <unistd.h>

namespace velmora {

namespace {

constexpr int kBusTimeoutMs = 5000;
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// The sleep lock's fd is released when the last copy of this goes.
class HeldSleepLock final : public SleepDelay {
public:
    explicit HeldSleepLock(QDBusUnixFileDescriptor lock) : m_lock(std::move(lock)) {}

private:
    QDBusUnixFileDescriptor m_lock;
};

} // namespace

QList<LogindMachineStateWatch::ScreenSaver> LogindMachineStateWatch::defaultScreenSavers() {
    return {
        {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
         QStringLiteral("org.freedesktop.ScreenSaver")},
        {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
         QStringLiteral("org.gnome.ScreenSaver")},
    };
}

LogindMachineStateWatch::LogindMachineStateWatch(Config config, QObject *parent)
    : MachineStateWatch(parent), m_config(std::move(config)) {}

LogindMachineStateWatch::~LogindMachineStateWatch() = default;

void LogindMachineStateWatch::start() {
    if (m_config.loginBus.isConnected()) {
        if (!m_config.loginBus.connect(m_config.loginService, kLoginPath, kManagerInterface,
                                       QStringLiteral("PrepareForSleep"), this,
                                       SLOT(onPrepareForSleep(bool))))
            qCInfo(lcMachineState) << "cannot watch for sleep:" << m_config.loginBus.lastError().message();
        spawn(_takeSleepLock());
        spawn(_watchOwnSession());
    } else {
        qCInfo(lcMachineState) << "no system bus: sleep and session lock are not watched";
    }
    if (m_config.desktopBus.isConnected()) {
        for (const ScreenSaver &saver : m_config.screenSavers)
            m_config.desktopBus.connect(saver.service, saver.path, saver.interface,
                                        QStringLiteral("ActiveChanged"), this,
                                        SLOT(onScreenSaverActive(bool)));
    }
}

QCoro::Task<> LogindMachineStateWatch::_takeSleepLock() {
    if (m_takingLock || m_sleepLock.isValid())
        co_return;
    if (!(m_config.loginBus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        qCInfo(lcMachineState) << "the system bus cannot pass a sleep lock";
        co_return;
    }
    m_takingLock = true;
    QPointer<LogindMachineStateWatch> self(this);
    QDBusMessage inhibit = QDBusMessage::createMethodCall(m_config.loginService, kLoginPath,
                                                          kManagerInterface, QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QCoreApplication::applicationName()
            << QStringLiteral("Pausing the running session before the computer sleeps")
            << QStringLiteral("delay");
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = m_config.loginBus.asyncCall(inhibit, kBusTimeoutMs);
    co_await reply;
    if (!self)
        co_return;
    m_takingLock = false;
    if (!reply.isValid()) {
        qCInfo(lcMachineState) << "no sleep lock:" << reply.error().message();
        co_return;
    }
    m_sleepLock = reply.value();
}

QCoro::Task<> LogindMachineStateWatch::_watchOwnSession() {
    QPointer<LogindMachineStateWatch> self(this);
    QDBusMessage byPid = QDBusMessage::createMethodCall(m_config.loginService, kLoginPath, kManagerInterface,
                                                        QStringLiteral("GetSessionByPID"));
    byPid << quint32(::getpid());
    QDBusPendingReply<QDBusObjectPath> found = m_config.loginBus.asyncCall(byPid, kBusTimeoutMs);
    co_await found;
    if (!self)
        co_return;
    std::optional<QString> path;
    if (found.isValid()) {
        path = found.value().path();
    } else {
        const QString id =
            m_config.sessionId.isEmpty() ? qEnvironmentVariable("XDG_SESSION_ID") : m_config.sessionId;
        if (!id.isEmpty()) {
            QDBusMessage byId = QDBusMessage::createMethodCall(
                m_config.loginService, kLoginPath, kManagerInterface, QStringLiteral("GetSession"));
            byId << id;
            QDBusPendingReply<QDBusObjectPath> named = m_config.loginBus.asyncCall(byId, kBusTimeoutMs);
            co_await named;
            if (!self)
                co_return;
            if (named.isValid())
                path = named.value().path();
        }
    }
    if (!path) {
        qCInfo(lcMachineState) << "no login session of ours: its lock is not watched";
        co_return;
    }
    m_config.loginBus.connect(m_config.loginService, *path, kSessionInterface, QStringLiteral("Lock"), this,
                              SLOT(onSessionLock()));
    m_config.loginBus.connect(m_config.loginService, *path, kSessionInterface, QStringLiteral("Unlock"), this,
                              SLOT(onSessionUnlock()));
    m_sessionPath = path;
}

void LogindMachineStateWatch::onPrepareForSleep(bool sleeping) {
    if (sleeping) {
        qCInfo(lcMachineState) << "the computer is about to sleep";
        // The listeners hold the lock for as long as their work takes; when none does, it goes
        // at once and the machine sleeps.
        auto delay = std::make_shared<HeldSleepLock>(std::move(m_sleepLock));
        m_sleepLock = QDBusUnixFileDescriptor();
        emit aboutToSleep(std::move(delay));
        return;
    }
    qCInfo(lcMachineState) << "the computer woke up";
    spawn(_takeSleepLock());
    emit wokeUp();
}

void LogindMachineStateWatch::onSessionLock() {
    qCInfo(lcMachineState) << "the session was locked";
    emit locked();
}

void LogindMachineStateWatch::onSessionUnlock() {
    emit unlocked();
}

void LogindMachineStateWatch::onScreenSaverActive(bool active) {
    if (active) {
        qCInfo(lcMachineState) << "the screen saver locked the screen";
        emit locked();
    } else {
        emit unlocked();
    }
}

} // namespace velmora
