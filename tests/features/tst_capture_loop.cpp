#include "tracker_fixture.h"

#include "log_capture.h"
#include "multipart_parts.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
QByteArray profile(const QByteArray &perTen, const QByteArray &minutes) {
    QByteArray data = "{\"id\":\"u1\"";
    if (!perTen.isEmpty())
        data += ",\"screenshotsPerTenMinutes\":" + perTen;
    if (!minutes.isEmpty())
        data += ",\"screenshotIntervalMinutes\":" + minutes;
    return data + "}";
}
} // namespace

class TestCaptureLoop : public QObject {
    Q_OBJECT

    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<LogCapture> log;

    TrackerProvider &tracker() { return *t->tracker; }

    QList<TestHttpServer::Request> uploads() const {
        QList<TestHttpServer::Request> out;
        for (const auto &r : t->fx.server.received()) {
            if (r.path().endsWith("/screenshots"))
                out << r;
        }
        return out;
    }

    void start() {
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
    }

    void restart() {
        awaitTask(tracker().end());
        awaitTask(tracker().submitTimesheet());
        start();
    }

private slots:
    void init() {
        t = std::make_unique<TrackerFixture>();
        QVERIFY(t->start());
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        log.reset();
        t.reset();
    }

    void passOverTwoDisplays() {
        t->host.monitors = 2;
        start();
        QTRY_COMPARE(uploads().size(), 2);
        QCOMPARE(tracker().screenshots().size(), 2);
        const QStringList shots = tracker().screenshots();
        QCOMPARE(log->count("Captured screenshot "), 2);
        QVERIFY(log->contains("Captured screenshot 1/2: " + shots[0] + " (activeApp: Code)"));
        QVERIFY(log->contains("Captured screenshot 2/2: " + shots[1] + " (activeApp: Code)"));
        const QByteArray firstAt = fieldOf(uploads()[0].body, "capturedAt");
        QVERIFY(!firstAt.isEmpty());
        QCOMPARE(fieldOf(uploads()[1].body, "capturedAt"), firstAt);
        QCOMPARE(fieldOf(uploads()[0].body, "timeLogId"), TrackerFixture::timeLogId(1).toLatin1());
        QCOMPARE(t->count("activities"), 1);
        QCOMPARE(tracker().lastScreenshotAt(), std::optional<DateTime>(t->fx.clock.now().toLocal()));

        // The next pass comes one interval later, not before.
        t->timers.advance(599s);
        QCOMPARE(t->host.captureCalls, 1);
        t->timers.advance(1s);
        QTRY_COMPARE(uploads().size(), 4);
        QCOMPARE(t->count("activities"), 2);
    }

    // While no segment runs (paused, ended, paused for absence) the host is told it may let go of
    // the screen cast; the next segment captures again.
    void theHostLetsGoOfCapturingBetweenSegments() {
        start();
        QTRY_COMPARE(t->host.captureCalls, 1);
        QCOMPARE(t->host.releaseCalls, 0);
        awaitTask(tracker().pause());
        QTRY_COMPARE(t->host.releaseCalls, 1);
        awaitTask(tracker().resume());
        QTRY_COMPARE(t->host.captureCalls, 2);
        awaitTask(tracker().pauseFor(PauseReason::away, t->fx.clock.now()));
        QTRY_COMPARE(t->host.releaseCalls, 2);
        awaitTask(tracker().end()); // ended while paused: nothing more to let go of
        QCOMPARE(t->host.releaseCalls, 2);
        awaitTask(tracker().submitTimesheet());
        start();
        QTRY_COMPARE(t->host.captureCalls, 3);
        awaitTask(tracker().end());
        QTRY_COMPARE(t->host.releaseCalls, 3);
    }

    void activeAppUnknown() {
        t->host.activeApp = QVariant();
        start();
        QTRY_COMPARE(tracker().screenshots().size(), 1);
        QVERIFY(log->contains("(activeApp: null)"));
    }

    void intervalFromTheProfile_data() {
        QTest::addColumn<QByteArray>("perTen");
        QTest::addColumn<QByteArray>("minutes");
        QTest::addColumn<int>("seconds");
        // A first start sets 200 s, so "keeps" is told apart from the default.
        QTest::newRow("per ten 0, minutes 5") << QByteArray("0") << QByteArray("5") << 300;
        QTest::newRow("per ten 4, minutes 5") << QByteArray("4") << QByteArray("5") << 150;
        QTest::newRow("both absent keep") << QByteArray() << QByteArray() << 200;
        QTest::newRow("per ten 7") << QByteArray("7") << QByteArray() << 86;
        QTest::newRow("per ten 16") << QByteArray("16") << QByteArray() << 38;
        // The formula's own results down to 1 s; held to 1 s only where it rounds to nothing, and
        // to a day at the long end.
        QTest::newRow("per ten 60 is 10 s") << QByteArray("60") << QByteArray() << 10;
        QTest::newRow("per ten 61 is 10 s") << QByteArray("61") << QByteArray() << 10;
        QTest::newRow("per ten 120 is 5 s") << QByteArray("120") << QByteArray() << 5;
        QTest::newRow("per ten 600 is 1 s") << QByteArray("600") << QByteArray() << 1;
        QTest::newRow("per ten 1200 rounds to 1 s") << QByteArray("1200") << QByteArray() << 1;
        QTest::newRow("per ten 1201 is held to 1 s") << QByteArray("1201") << QByteArray() << 1;
        QTest::newRow("10^8 minutes are held to a day") << QByteArray() << QByteArray("100000000") << 86400;
        QTest::newRow("a day") << QByteArray() << QByteArray("1440") << 86400;
        QTest::newRow("more minutes than seconds can count")
            << QByteArray() << QByteArray("9223372036854775807") << 86400;
        QTest::newRow("negative keeps") << QByteArray("-3") << QByteArray("-1") << 200;
        QTest::newRow("null keeps") << QByteArray("null") << QByteArray("null") << 200;
    }

    void intervalFromTheProfile() {
        QFETCH(QByteArray, perTen);
        QFETCH(QByteArray, minutes);
        QFETCH(int, seconds);
        t->script.profileData = profile("3", {});
        start();
        QCOMPARE(tracker().screenshotInterval(), std::chrono::seconds(200));
        t->script.profileData = profile(perTen, minutes);
        restart();
        QCOMPARE(tracker().screenshotInterval(), std::chrono::seconds(seconds));
        QTRY_COMPARE(t->host.captureCalls, 2);
        t->timers.advance(std::chrono::seconds(seconds) - 1s);
        QCOMPARE(t->host.captureCalls, 2);
        t->timers.advance(1s);
        QTRY_COMPARE(t->host.captureCalls, 3);
    }

    // A session recorded without a connection cannot ask the profile: it captures at the interval
    // last known, from the profile read at start-up or from an earlier run.
    void localRecordingCapturesAtTheKnownInterval_data() {
        QTest::addColumn<bool>("fromAnEarlierRun");
        QTest::newRow("profile read at start-up") << false;
        QTest::newRow("interval of an earlier run") << true;
    }

    void localRecordingCapturesAtTheKnownInterval() {
        QFETCH(bool, fromAnEarlierRun);
        if (fromAnEarlierRun) {
            t->script.profileData = profile("60", {});
            start();
            QTRY_COMPARE(t->host.captureCalls, 1);
            awaitTask(tracker().end());
            awaitTask(tracker().submitTimesheet());
            awaitTask(t->fx.storage.flushed());
            t->makeTracker();
            QCOMPARE(tracker().screenshotInterval(), std::chrono::seconds(10));
        } else {
            UserProfileModel read;
            read.data = UserProfileModel::Data{};
            read.data->screenshotsPerTenMinutes = 60;
            tracker().takeProfile(read);
        }
        const int before = t->host.captureCalls;
        t->monitor->online = false;
        start();
        QVERIFY(tracker().offlineSession());
        QTRY_COMPARE(t->host.captureCalls, before + 1);
        for (int second = 10; second <= 60; second += 10) {
            t->timers.advance(10s);
            QTRY_COMPARE(t->host.captureCalls, before + 1 + second / 10);
        }
        QTRY_COMPARE(tracker().screenshots().size(), 7);
        awaitTask(tracker().end());
        const OfflineSession stored = OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll().first();
        QCOMPARE(stored.screenshots.size(), 7);
        QCOMPARE(stored.screenshots[6].capturedAt - stored.screenshots[0].capturedAt,
                 std::chrono::microseconds(60s));
    }

    // A capture that takes a while (a consent dialog, a slow portal) shows the screen as it was
    // when it was asked for: it carries that time, not the time it arrived.
    void aSlowCaptureCarriesTheTimeItWasAskedFor() {
        t->monitor->online = false;
        t->host.holdCaptures = true;
        const int before = t->host.captureCalls;
        start();
        QVERIFY(tracker().offlineSession());
        QTRY_COMPARE(t->host.captureCalls, before + 1);
        const DateTime asked = t->fx.clock.now().toLocal();
        t->fx.clock.advance(std::chrono::seconds(7));
        t->host.releaseCaptures();
        QTRY_COMPARE(tracker().screenshots().size(), 1);
        awaitTask(tracker().end());
        const OfflineSession stored = OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll().first();
        QCOMPARE(stored.screenshots.size(), 1);
        QCOMPARE(stored.screenshots[0].capturedAt.toIso8601String(), asked.toIso8601String());
    }

    // The host slow to name the application, past the next interval: two passes are under way at
    // once, and each keeps the moment it was asked for (before, both took the moment the slow
    // answer came, and the server counted one capture twice).
    void passesUnderWayAtOnceKeepTheirOwnTimes() {
        t->monitor->online = false;
        t->host.holdActiveApp = true;
        start();
        QVERIFY(tracker().offlineSession());
        QTRY_COMPARE(t->host.heldActiveAppRequests(), 1);
        const DateTime first = t->fx.clock.now().toLocal();
        t->timers.advance(tracker().screenshotInterval());
        QTRY_COMPARE(t->host.heldActiveAppRequests(), 2);
        const DateTime second = t->fx.clock.now().toLocal();
        t->host.releaseActiveApp();
        QTRY_COMPARE(tracker().screenshots().size(), 2);
        QTRY_VERIFY(!tracker().isCapturing());
        awaitTask(tracker().end());
        const OfflineSession stored = OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll().first();
        QCOMPARE(stored.screenshots.size(), 2);
        QStringList times;
        for (const OfflineScreenshot &shot : stored.screenshots)
            times << shot.capturedAt.toIso8601String();
        times.sort();
        QCOMPARE(times, (QStringList{first.toIso8601String(), second.toIso8601String()}));
    }

    void failedProfileKeepsTheInterval() {
        t->script.profileData = "\"not a profile\"";
        start();
        QCOMPARE(tracker().screenshotInterval(), std::chrono::seconds(600));
        QCOMPARE(log->count("TrackerProvider: refresh screenshot interval failed: "), 1);
    }

    void startResponseWithoutTimeLog() {
        t->script.starts = {
            EndpointServerFixture::answer(200, "{\"success\":true,\"data\":{\"message\":\"ok\"}}")};
        start();
        QVERIFY(!tracker().timeLogId());
        QTRY_COMPARE(tracker().screenshots().size(), 1);
        QVERIFY(QFile::exists(tracker().screenshots().first()));
        t->timers.advance(600s);
        QTRY_COMPARE(tracker().screenshots().size(), 2);
        // A pass sends its sample before it captures, so none can still be on its way; an upload
        // that must never start has no such moment and gets a short while to show.
        QVERIFY(staysAway([this] { return !uploads().isEmpty(); }));
        QCOMPARE(uploads().size(), 0);
        QCOMPARE(t->count("activities"), 0);
    }

    void deniedCaptureKeepsTheLastTime() {
        start();
        QTRY_COMPARE(tracker().screenshots().size(), 1);
        const auto last = tracker().lastScreenshotAt();
        t->host.captureDenied = true;
        t->timers.advance(600s);
        QTRY_COMPARE(t->host.captureCalls, 2);
        FakeTimers::settle();
        QCOMPARE(tracker().lastScreenshotAt(), last);
        QCOMPARE(tracker().screenshots().size(), 1);
        QCOMPARE(*tracker().formattedLastScreenshot(), QStringLiteral("10 min ago"));
        QTRY_COMPARE(t->count("activities"), 2); // the activity window still closes
    }

    void offlinePassesAreRecorded() {
        t->monitor->online = false;
        t->host.monitors = 2;
        start();
        QTRY_COMPARE(tracker().screenshots().size(), 2);
        t->host.sendInput(12, 3);
        FakeTimers::settle();
        t->timers.advance(600s);
        QTRY_COMPARE(tracker().screenshots().size(), 4);
        awaitTask(tracker().end());

        const OfflineSession stored = OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll().first();
        QCOMPARE(stored.status, QString(OfflineSessionStatus::pendingSync));
        QCOMPARE(stored.screenshots.size(), 4);
        QCOMPARE(stored.screenshots[1].monitorIndex, 1);
        QCOMPARE(stored.screenshots[1].monitorCount, 2);
        QCOMPARE(stored.screenshots[0].capturedAt, stored.screenshots[1].capturedAt);
        QVERIFY(stored.screenshots[0].timezone.has_value());
        // One sample per pass, and the last, shorter window that the end closed.
        QCOMPARE(stored.activities.size(), 3);
        QCOMPARE(stored.activities[2].windowStart, stored.activities[1].windowEnd);
        QCOMPARE(stored.activities[1].keyboardStrokes, 12);
        QCOMPARE(stored.activities[1].mouseClicks, 3);
        QCOMPARE(t->calls().filter("me"), QStringList{}); // no profile request without a connection
        QCOMPARE(t->fx.server.receivedCount(), 0);
    }

    void pauseDuringAPassRecordsNoImages() {
        t->monitor->online = false;
        start();
        // The pass is waiting for the host; the user pauses meanwhile.
        awaitTask(tracker().pause());
        QTRY_COMPARE(t->host.captureCalls, 1);
        FakeTimers::settle();
        QCOMPARE(tracker().screenshots().size(), 0);
        QVERIFY(!tracker().lastScreenshotAt());
    }

    void purgeKeepsWhatIsNotUploaded() {
        QDir().mkpath(t->shotsDir());
        const QString sent = t->shotsDir() + "/screenshot_1.png";
        const QString waiting = t->shotsDir() + "/screenshot_2.png";
        const QString stray = t->shotsDir() + "/screenshot_3.png";
        for (const QString &path : {sent, waiting, stray}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("png");
        }
        OfflineSession recorded;
        recorded.localId = "local_1";
        recorded.projectId = "p1";
        recorded.startedAt = t->fx.clock.now().toLocal();
        recorded.status = OfflineSessionStatus::pendingSync;
        OfflineScreenshot a;
        a.filePath = sent;
        a.capturedAt = recorded.startedAt;
        a.uploaded = true;
        OfflineScreenshot b = a;
        b.filePath = waiting;
        b.uploaded = false;
        recorded.screenshots = {a, b};
        awaitTask(OfflineSessionStore(t->fx.storage, t->fx.clock).upsert(recorded));
        t->host.captureDenied = true;
        start();
        QVERIFY(!QFile::exists(sent));
        QVERIFY(QFile::exists(waiting));
        QVERIFY(!QFile::exists(stray));
    }

    void inputPermissionAskedOnce() {
        t->host.permissionAnswer = "denied";
        start();
        QTRY_COMPARE(t->host.permissionCalls, (QStringList{"checkAccessibility", "requestAccessibility"}));
        QTRY_COMPARE(tracker().screenshots().size(), 1); // capture goes on either way
    }
};

QTEST_GUILESS_MAIN(TestCaptureLoop)
#include "tst_capture_loop.moc"
