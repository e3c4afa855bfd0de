#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// What KDE's wallet daemon (kwalletd5 5.103) answers on org.kde.KWallet, for the calls a keyring
// client makes: one network wallet holding folders of password entries, opened for the
// applications that asked, each open a session of that application until it closes its handle.
// tst_keyring_kwalletd puts the same calls to the real daemon and to this one and compares the
// answers. Where the real daemon would show a dialog (an unlock, a new wallet) this one answers at
// once: `refuse` stands for a dialog refused or an application the user denied.
class WalletStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWallet")
public:
    QHash<QString, QString> passwords; // "folder/key" -> password
    bool refuse = false;
    // The wallet is closed right after the next open is answered (a screen locker closing it, the
    // user closing it in the wallet manager), so the handle that open gave is already stale.
    bool closeAfterNextOpen = false;
    QStringList appIds; // every application id an open named
    int syncs = 0;      // the times an application had the wallet written to its file

    bool isOpenNow() const { return m_handle != 0; }
    // The sessions applications hold: one per open not yet closed.
    int sessions() const {
        int count = 0;
        for (const int held : m_sessions)
            count += held;
        return count;
    }
    void closeWallet() {
        m_handle = 0;
        m_sessions.clear();
    }

public slots:
    // A daemon turned off in the system settings is not there to say so: kwalletd5 quits as it
    // starts, without answering.
    bool isEnabled() { return true; }
    QString networkWallet() { return QStringLiteral("kdewallet"); }
    int open(const QString &wallet, qlonglong, const QString &appId) {
        appIds << appId;
        if (refuse || wallet != QLatin1String("kdewallet"))
            return -1;
        if (m_handle == 0)
            m_handle = m_nextHandle++;
        const int handle = m_handle;
        ++m_sessions[appId];
        if (closeAfterNextOpen) {
            closeAfterNextOpen = false;
            closeWallet();
        }
        return handle;
    }
    bool isOpen(int handle) { return handle != 0 && handle == m_handle; }
    // Closes the application's session: -1 for a handle that is not open, 1 for a handle the
    // application holds no session of, and 1 when its session ends but the wallet stays open
    // (kwalletd leaves it open unless told otherwise).
    int close(int handle, bool, const QString &appId) {
        if (!isOpen(handle))
            return -1;
        if (m_sessions.value(appId) > 0 && --m_sessions[appId] == 0)
            m_sessions.remove(appId);
        return 1;
    }
    int close(const QString &wallet, bool) {
        if (wallet != QLatin1String("kdewallet") || m_handle == 0)
            return -1;
        closeWallet();
        return 0;
    }
    QStringList users(const QString &) { return m_sessions.keys(); }
    // Answers nothing (the daemon sends no reply): the wallet is on disk once a later call from
    // the same application is answered.
    Q_NOREPLY void sync(int handle, const QString &appId) {
        if (holds(handle, appId))
            ++syncs;
    }
    // An unknown handle, or one the application holds no session of, answers as an entry that is
    // not there: 0, "", false; a write or a removal answers -1.
    int entryType(int handle, const QString &folder, const QString &key, const QString &appId) {
        return holds(handle, appId) && passwords.contains(folder + '/' + key) ? 1 : 0;
    }
    QString readPassword(int handle, const QString &folder, const QString &key, const QString &appId) {
        return holds(handle, appId) ? passwords.value(folder + '/' + key) : QString();
    }
    int writePassword(int handle, const QString &folder, const QString &key, const QString &value,
                      const QString &appId) {
        if (!holds(handle, appId))
            return -1;
        passwords.insert(folder + '/' + key, value);
        return 0;
    }
    bool hasEntry(int handle, const QString &folder, const QString &key, const QString &appId) {
        return holds(handle, appId) && passwords.contains(folder + '/' + key);
    }
    // 0 when removed, and for a folder that is not there; -3 for a key its folder lacks.
    int removeEntry(int handle, const QString &folder, const QString &key, const QString &appId) {
        if (!holds(handle, appId))
            return -1;
        if (passwords.remove(folder + '/' + key))
            return 0;
        const QString prefix = folder + '/';
        for (auto it = passwords.constBegin(); it != passwords.constEnd(); ++it) {
            if (it.key().startsWith(prefix))
                return -3;
        }
        return 0;
    }

private:
    bool holds(int handle, const QString &appId) const {
        return handle != 0 && handle == m_handle && m_sessions.value(appId) > 0;
    }

    int m_handle = 0; // 0 while the wallet is closed
    int m_nextHandle = 7;
    QHash<QString, int> m_sessions; // application id -> sessions held
};

// The stand-in on a bus (the session bus unless told) as org.kde.kwalletd<version>.
class WalletStandInOnBus {
public:
    explicit WalletStandInOnBus(const QString &version = QStringLiteral("5"),
                                QDBusConnection bus = QDBusConnection::sessionBus())
        : m_bus(std::move(bus)), m_name(QStringLiteral("org.kde.kwalletd") + version),
          m_path(QStringLiteral("/modules/kwalletd") + version) {
        registered = m_bus.registerObject(m_path, &daemon, QDBusConnection::ExportAllSlots) &&
                     m_bus.registerService(m_name);
    }
    ~WalletStandInOnBus() {
        m_bus.unregisterService(m_name);
        m_bus.unregisterObject(m_path);
    }
    WalletStandInOnBus(const WalletStandInOnBus &) = delete;
    WalletStandInOnBus &operator=(const WalletStandInOnBus &) = delete;

    QDBusConnection bus() const { return m_bus; }
    QString name() const { return m_name; }
    QString path() const { return m_path; }

    WalletStandIn daemon;
    bool registered = false;

private:
    QDBusConnection m_bus;
    QString m_name;
    QString m_path;
};
