#include "tracker_fixture.h"

#include "log_capture.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
TestHttpServer::Response refusal(const QByteArray &message) {
    return EndpointServerFixture::answer(409, "{\"success\":false,\"message\":\"" + message + "\"}");
}

DateTime localTime(int hour, int minute) {
    return DateTime::fromMillisecondsSinceEpoch(
        QDateTime(QDate(2024, 5, 1), QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch());
}
} // namespace

class TestTrackerProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<LogCapture> log;

    TrackerProvider &tracker() { return *t->tracker; }

    // Starts on a selected project and waits until the first capture pass has reached the server,
    // so later checks see a quiet tracker.
    void startOnline() {
        if (!tracker().selectedProject())
            tracker().selectProject(t->project("p1", "Design"));
        const int before = t->count("activities");
        awaitTask(tracker().start());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        if (tracker().timeLogId())
            QTRY_COMPARE(t->count("activities"), before + 1);
    }

    void goOffline() { t->monitor->online = false; }

private slots:
    void init() {
        t = std::make_unique<TrackerFixture>();
        QVERIFY(t->start());
        t->host.captureDenied = true; // most cases look at the timer, not at images
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        log.reset();
        t.reset();
    }

    void operationsInTheWrongStateDoNothing_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("operation");
        QTest::newRow("pause when idle") << "idle"
                                         << "pause";
        QTest::newRow("resume when idle") << "idle"
                                          << "resume";
        QTest::newRow("end when idle") << "idle"
                                       << "end";
        QTest::newRow("submit when idle") << "idle"
                                          << "submit";
        QTest::newRow("restart when idle") << "idle"
                                           << "resumeFromCompleted";
        QTest::newRow("resume when active") << "active"
                                            << "resume";
        QTest::newRow("submit when active") << "active"
                                            << "submit";
        QTest::newRow("restart when active") << "active"
                                             << "resumeFromCompleted";
        QTest::newRow("start when active") << "active"
                                           << "start";
        QTest::newRow("end when completed") << "completed"
                                            << "end";
        QTest::newRow("pause when completed") << "completed"
                                              << "pause";
        QTest::newRow("dismiss with nothing reported") << "idle"
                                                       << "dismiss";
    }

    void operationsInTheWrongStateDoNothing() {
        QFETCH(QString, state);
        QFETCH(QString, operation);
        if (state != "idle")
            startOnline();
        if (state == "completed")
            awaitTask(tracker().end());
        QTRY_COMPARE(t->count("stop"), state == "completed" ? 1 : 0);
        FakeTimers::settle();

        const TimerStatus status = tracker().status();
        const int requests = t->fx.server.receivedCount();
        const auto elapsed = tracker().elapsed();
        QSignalSpy changed(&tracker(), &TrackerProvider::changed);
        if (operation == "pause")
            awaitTask(tracker().pause());
        else if (operation == "resume")
            awaitTask(tracker().resume());
        else if (operation == "end")
            awaitTask(tracker().end());
        else if (operation == "submit")
            awaitTask(tracker().submitTimesheet());
        else if (operation == "start")
            awaitTask(tracker().start());
        else if (operation == "resumeFromCompleted")
            tracker().resumeFromCompleted();
        else if (operation == "dismiss")
            tracker().dismissUnendedSession();
        FakeTimers::settle();
        // The awaited operations have ended, and with them any request they made. The other two
        // return at once: a request they set off would come later, and gets a short while to.
        if (operation == "resumeFromCompleted" || operation == "dismiss")
            QVERIFY(staysAway([&] { return t->fx.server.receivedCount() != requests; }));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(toString(tracker().status()), toString(status));
        QCOMPARE(tracker().elapsed(), elapsed);
        QCOMPARE(t->fx.server.receivedCount(), requests);
    }

    void pausedTimeIsNotCounted() {
        startOnline();
        QCOMPARE(tracker().formattedElapsed(), QStringLiteral("00:00:00"));
        t->timers.advance(10s);
        QCOMPARE(tracker().formattedElapsed(), QStringLiteral("00:00:10"));
        awaitTask(tracker().pause());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QVERIFY(!tracker().isTickerRunning());
        QVERIFY(!tracker().isScreenshotTimerRunning());
        t->timers.advance(60s);
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(10s));
        QCOMPARE(tracker().displayedTodayTotal(), TrackerProvider::Duration(10s));
        awaitTask(tracker().resume());
        t->timers.advance(5s);
        awaitTask(tracker().end());

        QCOMPARE(toString(tracker().status()), toString(TimerStatus::completed));
        QCOMPARE(tracker().lastSessionTotal(), TrackerProvider::Duration(15s));
        QCOMPARE(tracker().formattedLastSessionTotal(), QStringLiteral("0h 00m"));
        QCOMPARE(tracker().todayTotal(), TrackerProvider::Duration(15s));
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(0));
        QCOMPARE(tracker().formattedElapsed(), QStringLiteral("00:00:00"));
        QVERIFY(!tracker().startedAt());
        QVERIFY(!tracker().isTickerRunning());
        QCOMPARE(t->timers.activeCount(), 0);
        // The local change comes first; the server hears of each change after it.
        QTRY_COMPARE(t->count("stop"), 1);
        const QStringList timerCalls = t->calls().filter(QRegularExpression("^(start|pause|resume|stop)$"));
        QCOMPARE(timerCalls, (QStringList{"start", "pause", "resume", "stop"}));
        QTRY_VERIFY(!t->liveSession()); // a server session's snapshot goes when it ends

        awaitTask(tracker().submitTimesheet());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::idle));
        QTRY_COMPARE(t->count("submit"), 1);
        // The end's last activity sample may still be on its way: the submit is found by its path.
        QByteArray submitted;
        for (const auto &r : t->fx.server.received()) {
            if (r.path().endsWith("/submit"))
                submitted = r.body;
        }
        QCOMPARE(submitted,
                 QByteArray("{\"timeLogId\":\"" + TrackerFixture::timeLogId(1).toLatin1() + "\"}"));
        QVERIFY(!tracker().timeLogId());
        QCOMPARE(tracker().todayTotal(), TrackerProvider::Duration(15s));
    }

    void serverFailuresNeverUndoTheLocalChange() {
        startOnline();
        t->fx.server.setHandler([](const TestHttpServer::Request &) {
            return EndpointServerFixture::answer(500, "{\"success\":false,\"message\":\"down\"}");
        });
        awaitTask(tracker().pause());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        awaitTask(tracker().resume());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        awaitTask(tracker().end());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::completed));
        awaitTask(tracker().submitTimesheet());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::idle));
        QVERIFY(!tracker().timeLogId());
        // A server that fails is not the server's word on a call: each is kept, in order, for
        // when it answers again (a later call tries the ones before it first).
        QVERIFY(log->contains("TrackerProvider: pause tracking failed: "));
        QCOMPARE(tracker().pendingLifecycleCalls(), 4);
        QVERIFY(tracker().isDeliveryRetryScheduled());
        QCOMPARE(toString(tracker().state()), toString(ViewState::Idle));
    }

    void formattedValues_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("clock zero") << "clock" << qint64(0) << "00:00:00";
        QTest::newRow("clock 4:09") << "clock" << qint64(249) << "00:04:09";
        QTest::newRow("clock 125 h") << "clock" << qint64(125 * 3600) << "125:00:00";
        QTest::newRow("total 3h 07m") << "total" << qint64(3 * 3600 + 7 * 60 + 59) << "3h 07m";
        QTest::newRow("total 0h 05m") << "total" << qint64(5 * 60) << "0h 05m";
        QTest::newRow("total 12h 30m") << "total" << qint64(12 * 3600 + 30 * 60) << "12h 30m";
        QTest::newRow("ago 59 s") << "ago" << qint64(59) << "59 sec ago";
        QTest::newRow("ago 60 s") << "ago" << qint64(60) << "1 min ago";
        QTest::newRow("ago 59 min") << "ago" << qint64(59 * 60 + 59) << "59 min ago";
        QTest::newRow("ago 60 min") << "ago" << qint64(3600) << "1 hr ago";
        QTest::newRow("started 00:07") << "started" << qint64(7) << "Started at 12:07 AM";
        QTest::newRow("started 09:05") << "started" << qint64(9 * 60 + 5) << "Started at 9:05 AM";
        QTest::newRow("started 12:00") << "started" << qint64(12 * 60) << "Started at 12:00 PM";
        QTest::newRow("started 23:59") << "started" << qint64(23 * 60 + 59) << "Started at 11:59 PM";
    }

    void formattedValues() {
        QFETCH(QString, kind);
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        const TrackerProvider::Duration d = std::chrono::seconds(seconds);
        if (kind == "clock")
            QCOMPARE(TrackerProvider::formatClock(d), expected);
        else if (kind == "total")
            QCOMPARE(TrackerProvider::formatHoursMinutes(d), expected);
        else if (kind == "ago")
            QCOMPARE(TrackerProvider::formatAgo(d), expected);
        else // minutes of the day in local time
            QCOMPARE(TrackerProvider::formatStartedAt(localTime(int(seconds / 60), int(seconds % 60))),
                     expected);
    }

    void formattedValuesOfARunningSession() {
        t->fx.clock.set(localTime(0, 7));
        t->host.captureDenied = false;
        startOnline();
        QCOMPARE(tracker().formattedStartedAt(), std::optional<QString>("Started at 12:07 AM"));
        QTRY_VERIFY(tracker().formattedLastScreenshot().has_value());
        QCOMPARE(*tracker().formattedLastScreenshot(), QStringLiteral("0 sec ago"));
        t->timers.advance(59s);
        QCOMPARE(*tracker().formattedLastScreenshot(), QStringLiteral("59 sec ago"));
        t->timers.advance(1s);
        QCOMPARE(*tracker().formattedLastScreenshot(), QStringLiteral("1 min ago"));
        QCOMPARE(tracker().formattedTodayTotal(), QStringLiteral("0h 01m"));
        QCOMPARE(tracker().latestScreenshot(), std::optional<QString>(tracker().screenshots().last()));
    }

    void twoSessionsAndARestart() {
        startOnline();
        t->timers.advance(1h);
        awaitTask(tracker().end());
        awaitTask(tracker().submitTimesheet());
        startOnline();
        t->timers.advance(1h);
        awaitTask(tracker().end());
        QCOMPARE(tracker().todayTotal(), TrackerProvider::Duration(2h));
        QCOMPARE(tracker().formattedTodayTotal(), QStringLiteral("2h 00m"));
        const DateTime secondStart = *tracker().lastSessionStartedAt();

        QSignalSpy changed(&tracker(), &TrackerProvider::changed);
        const int requests = t->fx.server.receivedCount();
        tracker().resumeFromCompleted();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QCOMPARE(tracker().todayTotal(), TrackerProvider::Duration(1h));
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(1h));
        QCOMPARE(tracker().startedAt(), std::optional<DateTime>(secondStart));
        QCOMPARE(tracker().lastSessionTotal(), TrackerProvider::Duration(0));
        QVERIFY(tracker().isTickerRunning());
        t->timers.advance(30s);
        QCOMPARE(tracker().formattedElapsed(), QStringLiteral("01:00:30"));
        QCOMPARE(tracker().formattedTodayTotal(), QStringLiteral("2h 00m"));
        // No server call of the timer's own; the continued session's captures still go to its log.
        QCOMPARE(t->calls().mid(requests).filter(QRegularExpression("^(start|pause|resume|stop)$")),
                 QStringList{});
        QCOMPARE(tracker().timeLogId(), std::optional<QString>(TrackerFixture::timeLogId(2)));
    }

    void refusedStart_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("unendedId"); // empty: an ordinary failure
        QTest::newRow("id in upper case")
            << QByteArray("You ALREADY HAVE a running Timer: 1A2B3C4D-0000-4E5F-8A9B-ABCDEF012345")
            << "1a2b3c4d-0000-4e5f-8a9b-abcdef012345";
        QTest::newRow("no id") << QByteArray("You already have a running timer") << "unknown";
        QTest::newRow("timer without already have") << QByteArray("The timer could not be started") << "";
        QTest::newRow("another refusal") << QByteArray("Project archived") << "";
    }

    void refusedStart() {
        QFETCH(QByteArray, message);
        QFETCH(QString, unendedId);
        t->script.starts = {refusal(message)};
        tracker().selectProject(t->project("p1", "Design"));
        QSignalSpy changed(&tracker(), &TrackerProvider::changed);
        awaitTask(tracker().start());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::idle));
        QVERIFY(!tracker().isStarting());
        QCOMPARE(log->count("TrackerProvider: start tracking failed: "), 1);
        QVERIFY(changed.count() >= 2); // starting, then done
        if (unendedId.isEmpty()) {
            QVERIFY(!tracker().hasUnendedSession());
            QCOMPARE(toString(tracker().state()), toString(ViewState::Error));
            QCOMPARE(tracker().errorMessage(), QStringLiteral("Could not start tracking"));
        } else {
            QVERIFY(tracker().hasUnendedSession());
            QCOMPARE(tracker().unendedTimeLogId(), std::optional<QString>(unendedId));
            QCOMPARE(toString(tracker().state()), toString(ViewState::Idle));
        }
    }

    void startNeedsAProjectAndNoUploadRunning() {
        awaitTask(tracker().start());
        QCOMPARE(tracker().errorMessage(), QStringLiteral("Select a project before you start tracking"));
        tracker().selectProject(Project{}); // a project without id is no project
        awaitTask(tracker().start());
        QCOMPARE(tracker().errorMessage(), QStringLiteral("Select a project before you start tracking"));
        QCOMPARE(t->fx.server.receivedCount(), 0);

        // An upload of earlier local work is running: its server start answers late.
        OfflineSessionStore store(t->fx.storage, t->fx.clock);
        OfflineSession earlier;
        earlier.localId = "local_1";
        earlier.projectId = "p1";
        earlier.startedAt = t->fx.clock.now().toLocal();
        earlier.endedAt = earlier.startedAt + 60s;
        earlier.elapsedSeconds = 60;
        earlier.status = OfflineSessionStatus::pendingSync;
        awaitTask(store.upsert(earlier));
        t->script.holdStarts = true;
        auto syncing = t->sync->sync();
        QVERIFY(t->sync->isSyncing());
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::idle));
        QCOMPARE(tracker().errorMessage(),
                 QStringLiteral("Syncing earlier offline work — try again in a moment"));
        QCOMPARE(toString(tracker().state()), toString(ViewState::Error));
        QTRY_COMPARE(t->fx.server.heldCount(), 1);
        t->fx.server.releaseHeld();
        awaitTask(std::move(syncing));
        QCOMPARE(t->count("start"), 1); // only the upload's own
    }

    void offlineRecording() {
        goOffline();
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QVERIFY(!tracker().timeLogId());
        QVERIFY(tracker().offlineSession().has_value());
        const QString localId = tracker().offlineSession()->localId;
        QCOMPARE(localId, QStringLiteral("local_%1").arg(t->fx.clock.now().microsecondsSinceEpoch()));
        OfflineSessionStore store(t->fx.storage, t->fx.clock);
        QCOMPARE(store.loadAll().size(), 1);
        QCOMPARE(store.loadAll().first().status, QString(OfflineSessionStatus::recording));
        QCOMPARE(store.loadAll().first().projectName, std::optional<QString>("Design"));
        QVERIFY(!t->liveSession()); // saved by the ticker, not at an offline start

        t->timers.advance(7500ms);
        QCOMPARE((*t->liveSession())["elapsedSeconds"].get<qint64>(), 5);
        awaitTask(tracker().end());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::completed));
        QVERIFY(!tracker().offlineSession());
        const OfflineSession ended = store.loadAll().first();
        QCOMPARE(ended.localId, localId);
        QCOMPARE(ended.status, QString(OfflineSessionStatus::pendingSync));
        QCOMPARE(ended.elapsedSeconds, 7);
        QCOMPARE(ended.endedAt, std::optional<DateTime>(t->fx.clock.now().toLocal()));
        QVERIFY(t->liveSession().has_value()); // a local recording's snapshot stays
        QCOMPARE(t->fx.server.receivedCount(), 0);

        // The connection comes back: the recording goes up without anyone asking.
        t->monitor->set(true);
        QTRY_VERIFY(store.loadAll().isEmpty());
        QCOMPARE(t->count("start"), 1);
        QCOMPARE(t->count("stop"), 1);
    }

    void aLocalRecordingStartedWhileTheLastOneIsBeingSavedIsKept() {
        goOffline();
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        const QString first = tracker().offlineSession()->localId;
        t->timers.advance(3s);
        auto ending = tracker().end(); // suspended in the store's write
        awaitTask(tracker().start());
        awaitTask(std::move(ending));
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QVERIFY(tracker().offlineSession().has_value());
        QVERIFY(tracker().offlineSession()->localId != first);
        OfflineSessionStore store(t->fx.storage, t->fx.clock);
        QCOMPARE(store.loadAll().size(), 2);
    }

    void liveSessionSavedEveryFiveSeconds() {
        startOnline();
        QTRY_VERIFY(t->liveSession().has_value());
        QList<qint64> saved;
        for (int second = 1; second <= 16; ++second) {
            t->timers.advance(1s);
            saved << (*t->liveSession())["elapsedSeconds"].get<qint64>();
        }
        QCOMPARE(saved, (QList<qint64>{0, 0, 0, 0, 5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 15, 15}));
        const auto json = *t->liveSession();
        QCOMPARE(QString::fromStdString(json["timeLogId"].get<std::string>()), TrackerFixture::timeLogId(1));
        QCOMPARE(json["projectId"].get<std::string>(), std::string("p1"));
        QCOMPARE(json["projectName"].get<std::string>(), std::string("Design"));
    }

    void resumeUnendedSession_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<QString>("expectedLog");
        const QByteArray withId =
            "You already have a running timer (id 11111111-2222-4333-8444-555555555555)";
        QTest::newRow("id from the message, snapshot")
            << withId << true << "11111111-2222-4333-8444-555555555555";
        QTest::newRow("unknown id, snapshot")
            << QByteArray("You already have a running timer") << true << "saved-log";
        QTest::newRow("id from the message, no snapshot")
            << withId << false << "11111111-2222-4333-8444-555555555555";
    }

    void resumeUnendedSession() {
        QFETCH(QByteArray, message);
        QFETCH(bool, snapshot);
        QFETCH(QString, expectedLog);
        const DateTime savedStart = t->fx.clock.now().toLocal() - 2h;
        if (snapshot) {
            LiveSession saved;
            saved.timeLogId = QStringLiteral("saved-log");
            saved.projectId = QStringLiteral("gone");
            saved.projectName = QStringLiteral("Old project");
            saved.startedAt = savedStart;
            saved.elapsedSeconds = 5400;
            saved.savedAt = savedStart + 90min;
            SessionStorageService sessions(t->fx.storage, t->fx.clock);
            QVERIFY(awaitTask(sessions.save(saved)));
        }
        t->script.starts = {refusal(message)};
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QVERIFY(tracker().hasUnendedSession());
        tracker().selectProject(std::nullopt);

        QSignalSpy changed(&tracker(), &TrackerProvider::changed);
        auto resuming = tracker().resumeUnendedSession();
        QVERIFY(!tracker().hasUnendedSession()); // the banner goes at once
        QVERIFY(tracker().isResolvingUnended());
        awaitTask(std::move(resuming));
        QVERIFY(!tracker().isResolvingUnended());
        QVERIFY(!tracker().unendedTimeLogId());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QCOMPARE(tracker().timeLogId(), std::optional<QString>(expectedLog));
        QVERIFY(changed.count() >= 2);
        QCOMPARE(t->count("resume"), 1);
        if (snapshot) {
            QCOMPARE(tracker().startedAt(), std::optional<DateTime>(savedStart));
            QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(5400s));
            // The saved project is no longer assigned: it comes back with id and name only.
            QCOMPARE(tracker().selectedProject()->id, std::optional<QString>("gone"));
            QCOMPARE(tracker().selectedProject()->name, std::optional<QString>("Old project"));
        } else {
            QCOMPARE(tracker().startedAt(), std::optional<DateTime>(t->fx.clock.now().toLocal()));
            QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(0));
            QVERIFY(!tracker().selectedProject());
        }
        QVERIFY(tracker().isTickerRunning());
        QVERIFY(tracker().isScreenshotTimerRunning());
    }

    void endUnendedSessionWithoutAProject() {
        t->script.starts = {refusal("You already have a running timer")};
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QVERIFY(tracker().hasUnendedSession());
        tracker().selectProject(std::nullopt);
        awaitTask(tracker().endUnendedSessionAndStartNew());
        QCOMPARE(t->calls(), (QStringList{"start", "stop"}));
        QVERIFY(!tracker().hasUnendedSession());
        QVERIFY(!tracker().isResolvingUnended());
        QCOMPARE(tracker().errorMessage(), QStringLiteral("Select a project before you start tracking"));
    }

    void endUnendedSessionAndStartNew() {
        t->script.starts = {refusal("You already have a running timer")};
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        awaitTask(tracker().endUnendedSessionAndStartNew());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QCOMPARE(tracker().timeLogId(), std::optional<QString>(TrackerFixture::timeLogId(1)));
        QCOMPARE(t->calls().mid(0, 3), (QStringList{"start", "stop", "start"}));
    }

    void dismissUnendedSession() {
        t->script.starts = {refusal("You already have a running timer")};
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QSignalSpy changed(&tracker(), &TrackerProvider::changed);
        tracker().dismissUnendedSession();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!tracker().hasUnendedSession());
        QVERIFY(!tracker().unendedTimeLogId());
        QCOMPARE(t->count("stop"), 0); // the server's timer is left alone
    }

    void liveSessionRecord_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qint64>("elapsedSeconds");
        QTest::newRow("real seconds truncate")
            << "{\"timeLogId\":\"a\",\"projectId\":null,\"projectName\":null,\"startedAt\":\"2024-05-01T09:"
               "00:00.000\","
               "\"elapsedSeconds\":12.9,\"savedAt\":\"2024-05-01T09:00:12.000\"}"
            << true << qint64(12);
        QTest::newRow("real seconds beyond the range saturate")
            << "{\"elapsedSeconds\":1.2e35}" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("negative real seconds beyond the range saturate")
            << "{\"elapsedSeconds\":-1e300}" << true << std::numeric_limits<qint64>::min();
        QTest::newRow("missing keys") << "{}" << true << qint64(0);
        QTest::newRow("number as project id") << "{\"projectId\":5}" << false << qint64(0);
        QTest::newRow("number as start") << "{\"startedAt\":5}" << false << qint64(0);
        QTest::newRow("not an object") << "[1,2]" << false << qint64(0);
        QTest::newRow("not JSON") << "{oops" << false << qint64(0);
    }

    void liveSessionRecord() {
        QFETCH(QString, stored);
        QFETCH(bool, readable);
        QFETCH(qint64, elapsedSeconds);
        awaitTask(t->fx.storage.setString(QStringLiteral("live_session"), stored));
        SessionStorageService sessions(t->fx.storage, t->fx.clock);
        const std::optional<LiveSession> loaded = sessions.load();
        QCOMPARE(loaded.has_value(), readable);
        QCOMPARE(log->count("SessionStorage: live session decode failed: "), readable ? 0 : 1);
        QCOMPARE(*t->fx.storage.getString(QStringLiteral("live_session")), stored); // left as it was
        if (readable) {
            QCOMPARE(loaded->elapsedSeconds, elapsedSeconds);
            QCOMPARE(LiveSession::fromJson(loaded->toJson(), t->fx.clock), *loaded);
        }
    }

    void liveSessionWrittenForm() {
        LiveSession session;
        session.startedAt = DateTime::fromMicrosecondsSinceEpoch(1714548600123456);
        session.savedAt = DateTime::fromMillisecondsSinceEpoch(1714548605000);
        session.elapsedSeconds = 5;
        const auto json = session.toJson();
        QCOMPARE(
            QString::fromStdString(json.dump()),
            QStringLiteral("{\"timeLogId\":null,\"projectId\":null,\"projectName\":null,\"startedAt\":\"%1\","
                           "\"elapsedSeconds\":5,\"savedAt\":\"%2\"}")
                .arg(session.startedAt.toIso8601String(), session.savedAt.toIso8601String()));
        QVERIFY(session.startedAt.toIso8601String().endsWith(".123456"));
    }
};

QTEST_GUILESS_MAIN(TestTrackerProvider)
#include "tst_tracker_provider.moc"
