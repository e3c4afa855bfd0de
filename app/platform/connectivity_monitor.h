#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "velmora_app_export.h"

class QNetworkInformation;

namespace velmora {

class NetlinkRouteWatch;
class PeriodicTimer;
class Timers;

enum class ConnectionKind { wifi, ethernet, mobile, bluetooth, vpn, other, none };

// Tells which kinds of network connection the machine has, and when that list changes.
class VELMORA_APP_EXPORT ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The current list; [none] without a connection. May throw when the system cannot be asked.
    virtual QCoro::Task<QList<ConnectionKind>> checkConnectivity() = 0;
    // Asks now instead of waiting for the system's next report, and reports a change found.
    QCoro::Task<> recheck();

signals:
    // Only when the list differs from the one reported before.
    void connectivityChanged(const QList<ConnectionKind> &kinds);

protected:
    void report(const QList<ConnectionKind> &kinds);

private:
    std::optional<QList<ConnectionKind>> m_last;
};

// One network interface as the monitor judges it.
struct VELMORA_APP_EXPORT NetworkInterfaceState {
    QString name;
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    bool up = false;
    bool running = false;
    bool loopback = false;
    // The way to the server leaves through it: the kernel's route to the server's address, or,
    // while that address is not known, an IPv4 or IPv6 default route. The loopback interface is
    // routed only for a server on this machine.
    bool routed = false;
};

// Where the monitor reads the machine's interfaces from.
class VELMORA_APP_EXPORT NetworkStateReader {
public:
    virtual ~NetworkStateReader() = default;
    virtual QList<NetworkInterfaceState> interfaces() const = 0;
    // The server's addresses, once known: from then on an interface is routed when the way to
    // one of them leaves through it.
    virtual void setServerAddresses(const QList<QHostAddress> &addresses) { Q_UNUSED(addresses); }
};

// Linux: the interfaces' flags from QNetworkInterface; the way to the server from the kernel's
// own route lookup for its addresses, and while they are not known (or netlink cannot be had),
// the default routes of the main tables (<procNet>/route and <procNet>/ipv6_route).
class VELMORA_APP_EXPORT LinuxNetworkStateReader final : public NetworkStateReader {
public:
    explicit LinuxNetworkStateReader(QString procNet = QStringLiteral("/proc/net"));
    QList<NetworkInterfaceState> interfaces() const override;
    void setServerAddresses(const QList<QHostAddress> &addresses) override { m_serverAddresses = addresses; }

    // The interfaces the kernel's routes to `addresses` leave through; nothing when it could not
    // be asked about any of them.
    static std::optional<QSet<QString>> serverRouteInterfaces(const QList<QHostAddress> &addresses);

    // The interfaces that carry a usable default route; nothing when neither table can be read.
    std::optional<QSet<QString>> defaultRouteInterfaces() const;
    // Marks the interfaces named in `routed`; when the tables could not be read, all of them.
    static QList<NetworkInterfaceState> withRoutes(QList<NetworkInterfaceState> interfaces,
                                                   const std::optional<QSet<QString>> &routed);
    // One table's default routes, by interface name; unreachable and prohibit routes do not count.
    static QSet<QString> ipv4DefaultRoutes(const QByteArray &table);
    static QSet<QString> ipv6DefaultRoutes(const QByteArray &table);

private:
    QString m_procNet;
    QList<QHostAddress> m_serverAddresses;
};

// The system's connectivity. With NetworkManager its report is taken as it is (QNetworkInformation).
// Without it, the interfaces and the way to the server are read: on every link, address, route or
// routing-rule change the kernel announces over netlink, or, where no netlink socket can be had,
// every pollInterval.
class VELMORA_APP_EXPORT SystemConnectivityMonitor final : public ConnectivityMonitor {
    Q_OBJECT
public:
    enum class Source { automatic, networkManager, netlink, poll };

    struct Options {
        Source source = Source::automatic;
        // The server's host name or address. Without NetworkManager, "connected" means the
        // kernel has a route to it; empty: a default route.
        QString serverHost;
        // Null: the Linux reader.
        std::unique_ptr<NetworkStateReader> reader;
        // Null: the event loop's timers.
        Timers *timers = nullptr;
        std::chrono::milliseconds pollInterval{2000};
    };

    explicit SystemConnectivityMonitor(QObject *parent = nullptr);
    explicit SystemConnectivityMonitor(Options options, QObject *parent = nullptr);
    ~SystemConnectivityMonitor() override;

    QCoro::Task<QList<ConnectionKind>> checkConnectivity() override;

    // The kinds of the interfaces that are up, running and routed; [none] when there is no such
    // interface.
    static QList<ConnectionKind> kindsOf(const QList<NetworkInterfaceState> &interfaces);

    // The source in use: never automatic.
    Source source() const { return m_source; }
    QString backendName() const;

private:
    bool useNetworkManager();
    bool useNetlink();
    void usePoll(Timers &timers, std::chrono::milliseconds interval);
    QList<ConnectionKind> current() const;
    // Looks the server's name up (again, while no address is known) and reports what it changes.
    void resolveServer();
    // What the machine is now, reported when it changed; the server's name is looked up again
    // while it has no address.
    void machineChanged();

    Source m_source = Source::poll;
    std::unique_ptr<NetworkStateReader> m_reader;
    QNetworkInformation *m_information = nullptr;
    std::unique_ptr<NetlinkRouteWatch> m_netlink;
    std::unique_ptr<PeriodicTimer> m_poll;
    QString m_serverHost;
    bool m_serverResolved = false;
    int m_serverLookup = -1; // the host lookup under way
};

} // namespace velmora
