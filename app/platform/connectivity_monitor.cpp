#include "platform/connectivity_monitor.h"

#include "platform/netlink_route_lookup.h"
#include "platform/netlink_route_watch.h"
#include "shared/logging.h"
#include "shared/timers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInformation>
#include <QPointer>

namespace velmora {
namespace {
// Route flags of the kernel's tables (linux/route.h, linux/ipv6_route.h).
constexpr unsigned routeUp = 0x0001;
constexpr unsigned routeReject = 0x0200;

bool readTable(const QString &path, QByteArray &out) {
    QFile file(path);
    // The /proc files report size 0: read until the end, not by size.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = file.readAll();
    return true;
}

bool usableRoute(const QByteArray &flags) {
    bool ok = false;
    const unsigned value = flags.toUInt(&ok, 16);
    return ok && (value & routeUp) && !(value & routeReject);
}

bool allZero(const QByteArray &hex) {
    return !hex.isEmpty() && hex.count('0') == hex.size();
}

ConnectionKind kindOf(QNetworkInterface::InterfaceType type) {
    switch (type) {
    case QNetworkInterface::Ethernet:
        return ConnectionKind::ethernet;
    case QNetworkInterface::Wifi:
        return ConnectionKind::wifi;
    case QNetworkInterface::Virtual:
        return ConnectionKind::vpn;
    case QNetworkInterface::Ppp:
        return ConnectionKind::mobile;
    default:
        return ConnectionKind::other;
    }
}
} // namespace

void ConnectivityMonitor::report(const QList<ConnectionKind> &kinds) {
    if (m_last && *m_last == kinds)
        return;
    m_last = kinds;
    emit connectivityChanged(kinds);
}

QCoro::Task<> ConnectivityMonitor::recheck() {
    QPointer<ConnectivityMonitor> self(this);
    QList<ConnectionKind> kinds;
    try {
        kinds = co_await checkConnectivity();
    } catch (...) {
        co_return; // the next report of the system will tell
    }
    if (self)
        report(kinds);
}

LinuxNetworkStateReader::LinuxNetworkStateReader(QString procNet) : m_procNet(std::move(procNet)) {}

QSet<QString> LinuxNetworkStateReader::ipv4DefaultRoutes(const QByteArray &table) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line names the columns.
    QSet<QString> out;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> columns = lines[i].simplified().split(' ');
        if (columns.size() < 8)
            continue;
        if (allZero(columns[1]) && allZero(columns[7]) && usableRoute(columns[3]))
            out.insert(QString::fromLatin1(columns[0]));
    }
    return out;
}

QSet<QString> LinuxNetworkStateReader::ipv6DefaultRoutes(const QByteArray &table) {
    // destination, prefix length, source, source prefix length, next hop, metric, references,
    // use, flags, device; no header line.
    QSet<QString> out;
    const QList<QByteArray> lines = table.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() < 10)
            continue;
        if (allZero(columns[0]) && allZero(columns[1]) && usableRoute(columns[8]))
            out.insert(QString::fromLatin1(columns[9]));
    }
    return out;
}

std::optional<QSet<QString>> LinuxNetworkStateReader::defaultRouteInterfaces() const {
    QByteArray ipv4;
    QByteArray ipv6;
    const bool haveIpv4 = readTable(m_procNet + QStringLiteral("/route"), ipv4);
    // Absent when the kernel has no IPv6: that is no IPv6 route, not an unknown state.
    const bool haveIpv6 = readTable(m_procNet + QStringLiteral("/ipv6_route"), ipv6);
    if (!haveIpv4 && !haveIpv6)
        return std::nullopt;
    return ipv4DefaultRoutes(ipv4) | ipv6DefaultRoutes(ipv6);
}

QList<NetworkInterfaceState> LinuxNetworkStateReader::withRoutes(QList<NetworkInterfaceState> interfaces,
                                                                 const std::optional<QSet<QString>> &routed) {
    // Route tables that cannot be read (a locked-down /proc) must not hold the application
    // offline: every interface but loopback then counts as routed, as if only its flags were
    // looked at.
    for (NetworkInterfaceState &state : interfaces)
        state.routed = routed ? routed->contains(state.name) : !state.loopback;
    return interfaces;
}

std::optional<QSet<QString>>
LinuxNetworkStateReader::serverRouteInterfaces(const QList<QHostAddress> &addresses) {
    QSet<QString> out;
    bool asked = false;
    for (const QHostAddress &address : addresses) {
        const NetlinkRouteLookup::Answer answer = NetlinkRouteLookup::to(address);
        if (answer.kind == NetlinkRouteLookup::Answer::Kind::unknown)
            continue;
        asked = true;
        if (answer.kind != NetlinkRouteLookup::Answer::Kind::routed)
            continue;
        const QString name = QNetworkInterface::interfaceNameFromIndex(answer.interfaceIndex);
        if (!name.isEmpty())
            out.insert(name);
    }
    if (!asked)
        return std::nullopt;
    return out;
}

QList<NetworkInterfaceState> LinuxNetworkStateReader::interfaces() const {
    QList<NetworkInterfaceState> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        NetworkInterfaceState state;
        state.name = iface.name();
        state.type = iface.type();
        const auto flags = iface.flags();
        state.up = flags.testFlag(QNetworkInterface::IsUp);
        state.running = flags.testFlag(QNetworkInterface::IsRunning);
        state.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        out.append(state);
    }
    std::optional<QSet<QString>> routed;
    if (!m_serverAddresses.isEmpty())
        routed = serverRouteInterfaces(m_serverAddresses);
    if (!routed)
        routed = defaultRouteInterfaces();
    return withRoutes(std::move(out), routed);
}

SystemConnectivityMonitor::SystemConnectivityMonitor(QObject *parent)
    : SystemConnectivityMonitor(Options{}, parent) {}

SystemConnectivityMonitor::SystemConnectivityMonitor(Options options, QObject *parent)
    : ConnectivityMonitor(parent), m_reader(std::move(options.reader)), m_serverHost(options.serverHost) {
    if (!m_reader)
        m_reader = std::make_unique<LinuxNetworkStateReader>();
    Timers &timers = options.timers ? *options.timers : Timers::system();

    const Source wanted = options.source;
    // NetworkManager knows best; the kernel's netlink announcements come at once; the poll is
    // what is left.
    const bool chosen =
        ((wanted == Source::automatic || wanted == Source::networkManager) && useNetworkManager()) ||
        ((wanted == Source::automatic || wanted == Source::netlink) && useNetlink());
    if (!chosen)
        usePoll(timers, options.pollInterval);
    qCInfo(lcConnectivity).noquote() << "connectivity source: " + backendName();
    if (m_source != Source::networkManager && !m_serverHost.isEmpty()) {
        const QHostAddress literal(m_serverHost);
        if (!literal.isNull()) {
            m_reader->setServerAddresses({literal});
            m_serverResolved = true;
        } else {
            resolveServer();
        }
    }
    // The first report only sets the baseline, as the system's monitors do.
    report(current());
}

SystemConnectivityMonitor::~SystemConnectivityMonitor() {
    if (m_serverLookup >= 0)
        QHostInfo::abortHostLookup(m_serverLookup);
}

void SystemConnectivityMonitor::resolveServer() {
    if (m_serverLookup >= 0)
        return;
    // The answer comes on this object's thread, and never after it is gone.
    m_serverLookup = QHostInfo::lookupHost(m_serverHost, this, [this](const QHostInfo &info) {
        m_serverLookup = -1;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return; // asked again at the machine's next change
        m_reader->setServerAddresses(info.addresses());
        m_serverResolved = true;
        report(current());
    });
}

void SystemConnectivityMonitor::machineChanged() {
    // Offline at start, the name may not have resolved: a change of the network is when it can.
    if (!m_serverHost.isEmpty() && !m_serverResolved)
        resolveServer();
    report(current());
}

bool SystemConnectivityMonitor::useNetworkManager() {
    // Asking Qt for a backend by name instantiates every network-information plugin it has, and
    // one of them (GLib's) maps GIO and its dependencies into the process for good: megabytes of
    // memory for nothing where NetworkManager does not run. So the bus is asked first.
    const QDBusConnection systemBus = QDBusConnection::systemBus();
    const QDBusConnectionInterface *busInterface = systemBus.isConnected() ? systemBus.interface() : nullptr;
    if (!busInterface || !busInterface->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")))
        return false;
    // Loads only when NetworkManager answers on the system bus.
    if (!QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager")))
        return false;
    m_information = QNetworkInformation::instance();
    if (!m_information)
        return false;
    m_source = Source::networkManager;
    const auto update = [this] {
        report(current());
    };
    connect(m_information, &QNetworkInformation::reachabilityChanged, this, update);
    connect(m_information, &QNetworkInformation::transportMediumChanged, this, update);
    return true;
}

bool SystemConnectivityMonitor::useNetlink() {
    // Destroyed with this object, so the callback never outlives it.
    m_netlink = NetlinkRouteWatch::start([this] { machineChanged(); });
    if (!m_netlink)
        return false;
    m_source = Source::netlink;
    return true;
}

void SystemConnectivityMonitor::usePoll(Timers &timers, std::chrono::milliseconds interval) {
    m_source = Source::poll;
    m_poll = timers.periodic(interval, [this] { machineChanged(); });
}

QString SystemConnectivityMonitor::backendName() const {
    switch (m_source) {
    case Source::networkManager:
        return m_information->backendName();
    case Source::netlink:
        return QStringLiteral("netlink route watch");
    case Source::automatic:
    case Source::poll:
        break;
    }
    return QStringLiteral("interface poll every %1 ms").arg(m_poll ? m_poll->period().count() : 0);
}

QList<ConnectionKind> SystemConnectivityMonitor::kindsOf(const QList<NetworkInterfaceState> &interfaces) {
    QList<ConnectionKind> kinds;
    for (const NetworkInterfaceState &state : interfaces) {
        // A routed loopback interface is the way to a server on this machine.
        if (!state.up || !state.running || !state.routed)
            continue;
        const ConnectionKind kind = kindOf(state.type);
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    if (kinds.isEmpty())
        kinds.append(ConnectionKind::none);
    return kinds;
}

QList<ConnectionKind> SystemConnectivityMonitor::current() const {
    if (m_source != Source::networkManager)
        return kindsOf(m_reader->interfaces());
    if (m_information->reachability() == QNetworkInformation::Reachability::Disconnected)
        return {ConnectionKind::none};
    switch (m_information->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return {ConnectionKind::ethernet};
    case QNetworkInformation::TransportMedium::WiFi:
        return {ConnectionKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular:
        return {ConnectionKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return {ConnectionKind::bluetooth};
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    // Reachable (or unknown) over a medium the backend cannot name.
    return {ConnectionKind::other};
}

QCoro::Task<QList<ConnectionKind>> SystemConnectivityMonitor::checkConnectivity() {
    co_return current();
}

} // namespace velmora
