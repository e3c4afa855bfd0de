#include "services/connectivity_service.h"

#include "log_capture.h"
#include "wait.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using Kinds = QList<ConnectionKind>;

namespace {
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

    void systemMonitorAnswersOnThisMachine() {
        // Whatever backend loads here (on a headless machine: the interface poll), it answers
        // with a list that is never empty.
        SystemConnectivityMonitor monitor;
        const Kinds kinds = awaitTask(monitor.checkConnectivity());
        QVERIFY(!kinds.isEmpty());
        QVERIFY(!SystemConnectivityMonitor::kindsFromInterfaces().isEmpty());
        qInfo() << "connectivity backend:" << monitor.backendName();
    }
};

QTEST_GUILESS_MAIN(TestConnectivityService)
#include "tst_connectivity_service.moc"
