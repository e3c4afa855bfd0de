#include "services/connectivity_service.h"

#include "fake_timers.h"
#include "log_capture.h"
#include "wait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using Kinds = QList<ConnectionKind>;
using Interfaces = QList<NetworkInterfaceState>;
Q_DECLARE_METATYPE(velmora::NetworkInterfaceState)

namespace {
class FakeNetworkState final : public NetworkStateReader {
public:
    Interfaces states;
    QList<QHostAddress> serverAddresses;
    Interfaces interfaces() const override { return states; }
    void setServerAddresses(const QList<QHostAddress> &addresses) override { serverAddresses = addresses; }
};

NetworkInterfaceState lo() {
    return {QStringLiteral("lo"), QNetworkInterface::Loopback, true, true, true, false};
}

NetworkInterfaceState nic(const char *name, QNetworkInterface::InterfaceType type, bool up = true,
                          bool running = true, bool routed = false) {
    return {QString::fromLatin1(name), type, up, running, false, routed};
}

// Lines as the kernel writes them in /proc/net/route and /proc/net/ipv6_route.
QByteArray ipv4Route(const char *iface, const char *destination, const char *flags, const char *mask) {
    return QByteArray(iface) + '\t' + destination + "\t010200C0\t" + flags + "\t0\t0\t0\t" + mask +
           "\t0\t0\t0                                                                               \n";
}

QByteArray ipv4Table(const QList<QByteArray> &routes) {
    QByteArray table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
                       "                                                       \n";
    for (const QByteArray &route : routes)
        table += route;
    return table;
}

QByteArray ipv6Route(const char *destination, const char *prefix, const char *metric, const char *flags,
                     const char *iface) {
    return QByteArray(destination) + ' ' + prefix + " 00000000000000000000000000000000 00 " +
           "fd000000000000000000000000000001 " + metric + " 00000001 00000000 " + flags + "     " + iface +
           '\n';
}

bool writeIfGiven(const QString &path, const QByteArray &content) {
    if (content.isNull())
        return true;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

SystemConnectivityMonitor::Options pollOptions(std::unique_ptr<NetworkStateReader> reader, Timers &timers) {
    SystemConnectivityMonitor::Options options;
    options.source = SystemConnectivityMonitor::Source::poll;
    options.reader = std::move(reader);
    options.timers = &timers;
    return options;
}

class FakeMonitor final : public ConnectivityMonitor {
public:
    Kinds kinds;
    bool fails = false;
    QCoro::Task<Kinds> checkConnectivity() override {
        if (fails)
            throw std::runtime_error("monitor unavailable");
        co_return kinds;
    }
    void push(const Kinds &list) { report(list); }
};
} // namespace

class TestConnectivityService : public QObject {
    Q_OBJECT
private slots:
    void hasConnection_data() {
        QTest::addColumn<Kinds>("kinds");
        QTest::addColumn<bool>("connected");
        QTest::newRow("wifi") << Kinds{ConnectionKind::wifi} << true;
        QTest::newRow("vpn only") << Kinds{ConnectionKind::vpn} << true;
        QTest::newRow("unclassified") << Kinds{ConnectionKind::other} << true;
        QTest::newRow("none only") << Kinds{ConnectionKind::none} << false;
        QTest::newRow("empty list") << Kinds{} << false;
        QTest::newRow("none and ethernet") << Kinds{ConnectionKind::none, ConnectionKind::ethernet} << true;
    }

    void hasConnection() {
        QFETCH(Kinds, kinds);
        QFETCH(bool, connected);
        auto monitor = std::make_unique<FakeMonitor>();
        monitor->kinds = kinds;
        ConnectivityService service(std::move(monitor));
        QCOMPARE(awaitTask(service.hasConnection()), connected);
    }

    void failingMonitorCountsAsConnected() {
        auto monitor = std::make_unique<FakeMonitor>();
        monitor->fails = true;
        ConnectivityService service(std::move(monitor));
        LogCapture log;
        QVERIFY(awaitTask(service.hasConnection()));
        QCOMPARE(log.count("ConnectivityService: connectivity check failed: monitor unavailable"), 1);
    }

    void changesBecomeEvents() {
        auto owned = std::make_unique<FakeMonitor>();
        FakeMonitor *monitor = owned.get();
        ConnectivityService service(std::move(owned));
        QSignalSpy events(&service, &ConnectivityService::onStatusChange);
        monitor->push({ConnectionKind::wifi});
        monitor->push({ConnectionKind::wifi}); // the same list again is no change
        monitor->push({ConnectionKind::ethernet});
        monitor->push({ConnectionKind::none});
        monitor->push({});
        QCOMPARE(events.size(), 4);
        QCOMPARE(events.at(0).at(0).toBool(), true);
        QCOMPARE(events.at(1).at(0).toBool(), true); // wifi, then ethernet: two true events
        QCOMPARE(events.at(2).at(0).toBool(), false);
        QCOMPARE(events.at(3).at(0).toBool(), false);
    }

    // What the machine has, from the interfaces' flags and the kernel's route tables as files,
    // to the monitor's answer.
    void interfaceStatesGiveTheKinds_data() {
        QTest::addColumn<Interfaces>("interfaces");
        QTest::addColumn<QByteArray>("ipv4Routes"); // null: the file is absent
        QTest::addColumn<QByteArray>("ipv6Routes");
        QTest::addColumn<Kinds>("kinds");

        const Interfaces loopbackOnly{lo()};
        const Interfaces wired{lo(), nic("eth0", QNetworkInterface::Ethernet)};
        // The kernel's own unreachable IPv6 default route on the loopback interface.
        const QByteArray ipv6Unreachable =
            ipv6Route("00000000000000000000000000000000", "00", "ffffffff", "00200200", "lo");
        const QByteArray ipv6LinkLocal =
            ipv6Route("fe800000000000000000000000000000", "40", "00000100", "00000001", "eth0");

        QTest::newRow("only loopback")
            << loopbackOnly << ipv4Table({}) << ipv6Unreachable << Kinds{ConnectionKind::none};
        QTest::newRow("up, not running (no carrier)")
            << Interfaces{lo(), nic("eth0", QNetworkInterface::Ethernet, true, false)}
            << ipv4Table({ipv4Route("eth0", "00000000", "0003", "00000000")}) << ipv6Unreachable
            << Kinds{ConnectionKind::none};
        QTest::newRow("down") << Interfaces{lo(), nic("eth0", QNetworkInterface::Ethernet, false, false)}
                              << ipv4Table({ipv4Route("eth0", "00000000", "0003", "00000000")})
                              << QByteArray() << Kinds{ConnectionKind::none};
        QTest::newRow("up and running, no default route")
            << wired << ipv4Table({ipv4Route("eth0", "000200C0", "0001", "00FFFFFF")})
            << ipv6Unreachable + ipv6LinkLocal << Kinds{ConnectionKind::none};
        QTest::newRow("IPv4 default route") << wired
                                            << ipv4Table({ipv4Route("eth0", "00000000", "0003", "00000000"),
                                                          ipv4Route("eth0", "000200C0", "0001", "00FFFFFF")})
                                            << ipv6Unreachable << Kinds{ConnectionKind::ethernet};
        QTest::newRow("IPv6 only") << wired << ipv4Table({})
                                   << ipv6Unreachable + ipv6LinkLocal +
                                          ipv6Route("00000000000000000000000000000000", "00", "00000400",
                                                    "00000003", "eth0")
                                   << Kinds{ConnectionKind::ethernet};
        QTest::newRow("no IPv6 in the kernel, IPv4 default route")
            << wired << ipv4Table({ipv4Route("eth0", "00000000", "0003", "00000000")}) << QByteArray()
            << Kinds{ConnectionKind::ethernet};
        QTest::newRow("a rejecting default route is none")
            << wired << ipv4Table({ipv4Route("eth0", "00000000", "0201", "00000000")}) << QByteArray()
            << Kinds{ConnectionKind::none};
        QTest::newRow("default route through a VPN only")
            << Interfaces{lo(), nic("eth0", QNetworkInterface::Ethernet),
                          nic("tun0", QNetworkInterface::Virtual)}
            << ipv4Table({ipv4Route("eth0", "000200C0", "0001", "00FFFFFF"),
                          ipv4Route("tun0", "00000000", "0001", "00000000")})
            << QByteArray() << Kinds{ConnectionKind::vpn};
        QTest::newRow("wifi and ethernet, both routed")
            << Interfaces{lo(), nic("wlan0", QNetworkInterface::Wifi),
                          nic("eth0", QNetworkInterface::Ethernet)}
            << ipv4Table({ipv4Route("eth0", "00000000", "0003", "00000000"),
                          ipv4Route("wlan0", "00000000", "0003", "00000000")})
            << QByteArray() << Kinds{ConnectionKind::wifi, ConnectionKind::ethernet};
        QTest::newRow("route tables unreadable: the flags decide")
            << wired << QByteArray() << QByteArray() << Kinds{ConnectionKind::ethernet};
        QTest::newRow("route tables unreadable, only loopback")
            << loopbackOnly << QByteArray() << QByteArray() << Kinds{ConnectionKind::none};
    }

    void interfaceStatesGiveTheKinds() {
        QFETCH(Interfaces, interfaces);
        QFETCH(QByteArray, ipv4Routes);
        QFETCH(QByteArray, ipv6Routes);
        QFETCH(Kinds, kinds);

        QTemporaryDir procNet;
        QVERIFY(procNet.isValid());
        QVERIFY(writeIfGiven(procNet.filePath("route"), ipv4Routes));
        QVERIFY(writeIfGiven(procNet.filePath("ipv6_route"), ipv6Routes));
        const LinuxNetworkStateReader routes(procNet.path());

        auto reader = std::make_unique<FakeNetworkState>();
        reader->states = LinuxNetworkStateReader::withRoutes(interfaces, routes.defaultRouteInterfaces());
        FakeClock clock;
        FakeTimers timers(clock);
        SystemConnectivityMonitor monitor(pollOptions(std::move(reader), timers));
        QCOMPARE(awaitTask(monitor.checkConnectivity()), kinds);
    }

    // The server's host is looked up once, and its addresses are what the routes are looked up
    // for; an address needs no lookup.
    void theServerHostGivesTheAddressesRoutedTo() {
        FakeClock clock;
        FakeTimers timers(clock);
        auto named = std::make_unique<FakeNetworkState>();
        FakeNetworkState *byName = named.get();
        SystemConnectivityMonitor::Options options = pollOptions(std::move(named), timers);
        options.serverHost = QStringLiteral("localhost");
        SystemConnectivityMonitor monitor(std::move(options));
        QTRY_VERIFY_WITH_TIMEOUT(!byName->serverAddresses.isEmpty(), 5000);
        for (const QHostAddress &address : std::as_const(byName->serverAddresses))
            QVERIFY2(address.isLoopback(), qPrintable(address.toString()));

        auto numbered = std::make_unique<FakeNetworkState>();
        FakeNetworkState *byAddress = numbered.get();
        SystemConnectivityMonitor::Options literal = pollOptions(std::move(numbered), timers);
        literal.serverHost = QStringLiteral("2001:db8::7");
        SystemConnectivityMonitor direct(std::move(literal));
        QCOMPARE(byAddress->serverAddresses,
                 QList<QHostAddress>{QHostAddress(QStringLiteral("2001:db8::7"))});
    }

    void thePollReportsOneChange() {
        auto reader = std::make_unique<FakeNetworkState>();
        FakeNetworkState *machine = reader.get();
        machine->states = {lo(), nic("eth0", QNetworkInterface::Ethernet, true, true, true)};
        FakeClock clock;
        FakeTimers timers(clock);
        auto owned = std::make_unique<SystemConnectivityMonitor>(pollOptions(std::move(reader), timers));
        SystemConnectivityMonitor *monitor = owned.get();
        QCOMPARE(monitor->source(), SystemConnectivityMonitor::Source::poll);
        ConnectivityService service(std::move(owned));
        QSignalSpy changes(monitor, &ConnectivityMonitor::connectivityChanged);
        QSignalSpy events(&service, &ConnectivityService::onStatusChange);

        timers.advance(std::chrono::seconds(10)); // nothing changed: nothing to report
        QCOMPARE(changes.size(), 0);

        machine->states[1].routed = false; // the default route goes away
        // Asked directly, the monitor answers from the machine at once, not from the last poll.
        QVERIFY(!awaitTask(service.hasConnection()));
        timers.advance(std::chrono::seconds(2));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).value<Kinds>(), Kinds{ConnectionKind::none});
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).toBool(), false);
        timers.advance(std::chrono::seconds(10));
        QCOMPARE(changes.size(), 1);

        machine->states[1].routed = true; // and comes back
        timers.advance(std::chrono::seconds(2));
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).value<Kinds>(), Kinds{ConnectionKind::ethernet});
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(1).at(0).toBool(), true);
    }

    void systemMonitorListensForChanges() {
        // Changes are heard, not polled: through NetworkManager when it runs, else through the
        // kernel's netlink announcements, whatever event loop runs.
        SystemConnectivityMonitor monitor;
        qInfo() << "connectivity source here:" << monitor.backendName();
        QVERIFY2(monitor.source() == SystemConnectivityMonitor::Source::networkManager ||
                     monitor.source() == SystemConnectivityMonitor::Source::netlink,
                 qPrintable(monitor.backendName()));
        QVERIFY(!awaitTask(monitor.checkConnectivity()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConnectivityService)
#include "tst_connectivity_service.moc"
