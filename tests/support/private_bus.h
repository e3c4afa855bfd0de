#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QUuid>

// A session bus of a test's own (private_bus.conf): nothing can be started on it on demand, so
// what a test meets there is what it serves, whatever the machine has installed. Ends with the
// object.
class PrivateBus {
public:
    PrivateBus() : m_name(QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::Id128)) {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=" VELMORA_PRIVATE_BUS_CONF), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return;
        // The address is the first line it prints, once it listens.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (!m_address.isEmpty())
            m_connection = QDBusConnection::connectToBus(m_address, m_name);
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(m_name);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isConnected() const { return m_connection.isConnected(); }
    QDBusConnection connection() const { return m_connection; }

    // Another connection to the same bus, as a second program has it (a client of a service the
    // test serves on connection()); closed with the object.
    class Client {
    public:
        explicit Client(const PrivateBus &bus)
            : m_name(QStringLiteral("private-bus-client-") + QUuid::createUuid().toString(QUuid::Id128)),
              m_connection(QDBusConnection::connectToBus(bus.m_address, m_name)) {}
        ~Client() { QDBusConnection::disconnectFromBus(m_name); }
        Client(const Client &) = delete;
        Client &operator=(const Client &) = delete;
        QDBusConnection connection() const { return m_connection; }

    private:
        QString m_name;
        QDBusConnection m_connection;
    };

private:
    QString m_name;
    QString m_address;
    QProcess m_daemon;
    QDBusConnection m_connection{QString()};
};
