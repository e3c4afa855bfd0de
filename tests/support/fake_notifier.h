#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <utility>

// A bus name no other test run holds.
inline QString uniqueName(const QString &stem) {
    return stem + QStringLiteral(".N") + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

// A service of the test on the session bus, on a connection of its own: what it sends and
// hands out (file descriptors too) goes through the bus daemon, as from another process.
class OwnConnection {
public:
    explicit OwnConnection(QString service)
        : m_service(std::move(service)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_service)) {}
    ~OwnConnection() {
        m_bus.unregisterService(m_service);
        QDBusConnection::disconnectFromBus(m_service);
    }
    QString service() const { return m_service; }
    QDBusConnection &bus() { return m_bus; }

private:
    QString m_service;
    QDBusConnection m_bus;
};

// A desktop notification server that keeps what it is asked to show.
class FakeNotifier : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList bodies;

    FakeNotifier() : m_connection(uniqueName(QStringLiteral("org.velmora.test.Notifications"))) {}
    bool start() {
        return m_connection.bus().registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                                 QDBusConnection::ExportAllSlots) &&
               m_connection.bus().registerService(m_connection.service());
    }
    QString service() const { return m_connection.service(); }

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int) {
        summaries << summary;
        bodies << body;
        return uint(bodies.size());
    }

private:
    OwnConnection m_connection;
};
