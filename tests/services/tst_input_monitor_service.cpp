#include "services/input_monitor_service.h"

#include "fake_clock.h"
#include "log_capture.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
const QString inputChannel = QStringLiteral("com.velmora.input");

// The host side: remembers its sink while listened to, as the real event tap does.
class FakeInputHost final : public StreamHandler {
public:
    EventSink sink;
    int listens = 0;
    int cancels = 0;
    void onListen(const QVariant &, const EventSink &events) override {
        ++listens;
        sink = events;
    }
    void onCancel(const QVariant &) override {
        ++cancels;
        sink = EventSink();
    }
};

QVariantMap counts(int keys, int clicks, int scrolls, int moves) {
    return {{QStringLiteral("keyboardStrokes"), keys},
            {QStringLiteral("mouseClicks"), clicks},
            {QStringLiteral("mouseScrolls"), scrolls},
            {QStringLiteral("mouseMovements"), moves}};
}

// Everything queued before this call has been delivered once it returns true.
bool drainQueued() {
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; });
}
} // namespace

class TestInputMonitorService : public QObject {
    Q_OBJECT

    std::unique_ptr<Messenger> messenger;
    std::shared_ptr<FakeInputHost> host;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<InputMonitorService> service;

private slots:
    void init() {
        messenger = std::make_unique<Messenger>();
        host = std::make_shared<FakeInputHost>();
        messenger->setStreamHandler(inputChannel, host);
        clock = std::make_unique<FakeClock>();
        service = std::make_unique<InputMonitorService>(*messenger, *clock);
    }

    void cleanup() {
        service.reset();
        messenger.reset();
        host.reset();
        clock.reset();
    }

    void activityPercent_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("percent");
        QTest::newRow("none") << qint64(0) << qint64(0);
        QTest::newRow("one") << qint64(1) << qint64(0);
        QTest::newRow("two") << qint64(2) << qint64(0);
        QTest::newRow("half rounds up") << qint64(3) << qint64(1);
        QTest::newRow("one and a half") << qint64(9) << qint64(2);
        QTest::newRow("half way") << qint64(300) << qint64(50);
        QTest::newRow("just below full") << qint64(596) << qint64(99);
        QTest::newRow("rounds to full") << qint64(597) << qint64(100);
        QTest::newRow("beyond full") << qint64(1000) << qint64(100);
    }

    void activityPercent() {
        QFETCH(qint64, total);
        QFETCH(qint64, percent);
        QCOMPARE(InputMonitorService::activityPercent(total), percent);
    }

    // What one event adds to the window, for well-formed and malformed host events.
    void eventCounting_data() {
        QTest::addColumn<QVariantList>("events");
        QTest::addColumn<QList<qint64>>("expected"); // keys, clicks, scrolls, moves

        QTest::newRow("events add up")
            << QVariantList{counts(1, 2, 3, 4), counts(10, 0, 1, 5)} << QList<qint64>{11, 2, 4, 9};
        QVariantMap noScrolls = counts(2, 1, 0, 3);
        noScrolls.remove(QStringLiteral("mouseScrolls"));
        QTest::newRow("missing entry counts as zero") << QVariantList{noScrolls} << QList<qint64>{2, 1, 0, 3};
        QTest::newRow("not a map is ignored")
            << QVariantList{QVariant(42), counts(1, 1, 1, 1), QVariant(QStringLiteral("x"))}
            << QList<qint64>{1, 1, 1, 1};
        QVariantMap fractional{{QStringLiteral("keyboardStrokes"), 2.9},
                               {QStringLiteral("mouseClicks"), qint64(7)},
                               {QStringLiteral("mouseMovements"), 0.4}};
        QTest::newRow("fractions cut toward zero") << QVariantList{fractional} << QList<qint64>{2, 7, 0, 0};
        QVariantMap odd{{QStringLiteral("keyboardStrokes"), QStringLiteral("5")},
                        {QStringLiteral("mouseClicks"), -3},
                        {QStringLiteral("mouseScrolls"), std::nan("")},
                        {QStringLiteral("mouseMovements"), 6}};
        QTest::newRow("non-numbers and negatives add nothing")
            << QVariantList{odd} << QList<qint64>{0, 0, 0, 6};
        QVariantHash hash{{QStringLiteral("mouseClicks"), 4}};
        QTest::newRow("hash map") << QVariantList{QVariant(hash)} << QList<qint64>{0, 4, 0, 0};
    }

    void eventCounting() {
        QFETCH(QVariantList, events);
        QFETCH(QList<qint64>, expected);

        const DateTime started = clock->now();
        service->start();
        QCOMPARE(host->listens, 1);
        for (const QVariant &event : events)
            host->sink.success(event);
        QVERIFY(drainQueued());

        clock->advance(600s);
        const ActivitySample sample = service->takeSample(QStringLiteral("Editor"));
        QCOMPARE(sample.windowStart, started);
        QCOMPARE(sample.windowEnd, clock->now());
        QCOMPARE(sample.activeApp, std::optional<QString>(QStringLiteral("Editor")));
        QCOMPARE(sample.activeWindowTitle, std::nullopt);
        QCOMPARE(sample.activeUrl, std::nullopt);
        const QList<qint64> got{sample.keyboardStrokes, sample.mouseClicks, sample.mouseScrolls,
                                sample.mouseMovements};
        QCOMPARE(got, expected);
        QCOMPARE(sample.activityPercent,
                 InputMonitorService::activityPercent(expected[0] + expected[1] + expected[2] + expected[3]));
    }

    // Where the host measures active time (Wayland), the score is the share of the window the
    // user was active, whatever the window's length; input counts keep their own score.
    void activeTimeScoresTheShareOfTheWindow_data() {
        QTest::addColumn<int>("windowSeconds");
        QTest::addColumn<QList<int>>("activeSecondsSent"); // one event each, empty: input counts
        QTest::addColumn<qint64>("percent");
        QTest::newRow("10 s window, active throughout") << 10 << QList<int>(10, 1) << qint64(100);
        QTest::newRow("10 s window, last second still held back") << 10 << QList<int>(9, 1) << qint64(90);
        QTest::newRow("10 min window, half of it") << 600 << QList<int>{100, 200} << qint64(50);
        QTest::newRow("10 min window, 10 s") << 600 << QList<int>{10} << qint64(2);
        QTest::newRow("more than the window (a late send)") << 10 << QList<int>{12} << qint64(100);
        QTest::newRow("zero active seconds") << 10 << QList<int>{0} << qint64(0);
    }

    void activeTimeScoresTheShareOfTheWindow() {
        QFETCH(int, windowSeconds);
        QFETCH(QList<int>, activeSecondsSent);
        QFETCH(qint64, percent);
        service->start();
        for (int seconds : std::as_const(activeSecondsSent)) {
            QVariantMap event = counts(0, 0, 0, seconds);
            event.insert(QStringLiteral("activeSeconds"), seconds);
            host->sink.success(event);
        }
        QVERIFY(drainQueued());
        clock->advance(std::chrono::seconds(windowSeconds));
        const ActivitySample sample = service->takeSample(std::nullopt);
        QCOMPARE(sample.activityPercent, percent);
        qint64 sent = 0;
        for (int seconds : std::as_const(activeSecondsSent))
            sent += seconds;
        QCOMPARE(sample.mouseMovements, sent); // what the server keeps is unchanged

        // The next window, fed input counts (X11), scores them as counts again.
        host->sink.success(counts(0, 0, 0, 10));
        QVERIFY(drainQueued());
        clock->advance(10s);
        QCOMPARE(service->takeSample(std::nullopt).activityPercent, InputMonitorService::activityPercent(10));
    }

    void consecutiveWindowsMeet() {
        service->start();
        host->sink.success(counts(300, 0, 0, 0));
        QVERIFY(drainQueued());
        clock->advance(10min);
        const ActivitySample first = service->takeSample(std::nullopt);
        QCOMPARE(first.activityPercent, 50);
        QCOMPARE(first.activeApp, std::nullopt);

        clock->advance(5min + 250us);
        const ActivitySample second = service->takeSample(QStringLiteral("Browser"));
        QCOMPARE(second.windowStart, first.windowEnd);
        QCOMPARE(second.windowEnd, clock->now());
        QCOMPARE(second.keyboardStrokes + second.mouseClicks + second.mouseScrolls + second.mouseMovements,
                 0);
        QCOMPARE(second.activityPercent, 0);
    }

    void stopDropsCountsAndCancelsHost() {
        service->start();
        host->sink.success(counts(5, 5, 5, 5));
        QVERIFY(drainQueued());

        clock->advance(1min);
        service->stop();
        QCOMPARE(host->cancels, 1);
        QVERIFY(!service->isListening());
        const DateTime stoppedAt = clock->now();

        clock->advance(1min);
        service->start();
        QCOMPARE(host->listens, 2);
        service->start(); // only restarts the window
        QCOMPARE(host->listens, 2);
        host->sink.success(counts(1, 0, 0, 0));
        QVERIFY(drainQueued());

        const ActivitySample sample = service->takeSample(std::nullopt);
        QVERIFY(sample.windowStart > stoppedAt);
        QCOMPARE(sample.keyboardStrokes, 1);
        QCOMPARE(sample.mouseClicks, 0);

        service.reset();
        QCOMPARE(host->cancels, 2); // the destroyed service leaves the host's tap stopped
    }

    void streamErrorIsLoggedAndCountingGoesOn() {
        LogCapture log;
        service->start();
        host->sink.success(counts(1, 0, 0, 0));
        host->sink.error(QStringLiteral("tap_failed"), QStringLiteral("tap went away"));
        host->sink.success(counts(0, 2, 0, 0));
        QVERIFY(drainQueued());

        QCOMPARE(log.count(QStringLiteral("InputMonitorService: input event stream error: ")), 1);
        QVERIFY(log.contains(QStringLiteral("tap went away")));
        QVERIFY(service->isListening());
        const ActivitySample sample = service->takeSample(std::nullopt);
        QCOMPARE(sample.keyboardStrokes, 1);
        QCOMPARE(sample.mouseClicks, 2);
    }

    void missingHostGivesZeroSamples() {
        messenger->setStreamHandler(inputChannel, nullptr);
        LogCapture log;
        service->start();
        QTRY_VERIFY(!service->isListening());
        QVERIFY(!log.contains(QStringLiteral("input event stream error")));

        clock->advance(30s);
        const ActivitySample sample = service->takeSample(QStringLiteral("Terminal"));
        QCOMPARE(sample.windowEnd - sample.windowStart, std::chrono::microseconds(30s));
        QCOMPARE(sample.keyboardStrokes + sample.mouseClicks + sample.mouseScrolls + sample.mouseMovements,
                 0);
        QCOMPARE(sample.activityPercent, 0);

        // Once the host registers, the next start subscribes.
        messenger->setStreamHandler(inputChannel, host);
        service->start();
        QCOMPARE(host->listens, 1);
        QVERIFY(service->isListening());
    }
};

QTEST_GUILESS_MAIN(TestInputMonitorService)
#include "tst_input_monitor_service.moc"
