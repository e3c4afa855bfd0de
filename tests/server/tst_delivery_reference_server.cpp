// The tracker against the reference server itself (its library, over loopback), through a relay
// that can lose what goes either way. Whatever goes wrong, each script ends the same way: every
// capture reaches its own account's time log once, the time log spans the real start and end,
// and nothing is left waiting on this computer.

#include "server_fixture.h"
#include "store.h"

#include "tracker_fixture.h"

#include <QNetworkCookieJar>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <array>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::server::ScreenshotRecord;
using velmora::server::TimeLogRecord;
using velmora::server::UserRecord;

namespace {
TestHttpServer::Response noAnswer() {
    TestHttpServer::Response response;
    response.drop = true;
    return response;
}
} // namespace

class TestDeliveryReferenceServer : public QObject {
    Q_OBJECT

    // What the relay does with one request.
    enum class Fault {
        none,
        lost,       // never reaches the server
        answerLost, // the server handles it, its answer never comes back
        busy,       // a proxy in front of the server answers 503 without passing it on
    };

    std::unique_ptr<ServerFixture> server;
    std::unique_ptr<TrackerFixture> t;
    QNetworkAccessManager relayClient;
    // Decides the fault for a request, given its last path segment.
    std::function<Fault(const QByteArray &call)> fault;
    QString demoId;
    QString demoProject;

    TrackerProvider &tracker() { return *t->tracker; }

    TestHttpServer::Response relay(const TestHttpServer::Request &request) {
        const QByteArray call = request.path().mid(request.path().lastIndexOf('/') + 1);
        const Fault what = fault ? fault(call) : Fault::none;
        if (what == Fault::lost)
            return noAnswer();
        if (what == Fault::busy) {
            TestHttpServer::Response response;
            response.status = 503;
            response.body = "<html><body>Service Unavailable</body></html>";
            response.headers = {{"Content-Type", "text/html"}};
            return response;
        }
        QList<QPair<QByteArray, QByteArray>> headers;
        for (const QByteArray &name : {QByteArray("Authorization"), QByteArray("Content-Type"),
                                       QByteArray("Idempotency-Key"), QByteArray("Accept")}) {
            if (!request.header(name).isEmpty())
                headers.append(qMakePair(name, request.header(name)));
        }
        const HttpResult result = server->send(request.method, QString::fromUtf8(request.target),
                                               request.body, headers, &relayClient);
        if (what == Fault::answerLost || result.status == 0)
            return noAnswer();
        TestHttpServer::Response response;
        response.status = result.status;
        response.body = result.body;
        response.headers = {{"Content-Type", result.header("Content-Type")}};
        return response;
    }

    // Both clocks move together: the server's and the one the application reads.
    void advance(std::chrono::milliseconds by) {
        server->clock.advanceMs(by.count());
        t->timers.advance(by);
    }

    // The device sign-in as the user the server's browser is signed in as, stored as the
    // application stores it.
    void signIn() {
        const ServerFixture::Tokens tokens = server->signIn();
        QVERIFY(!tokens.access.isEmpty());
        awaitTask(t->fx.session.clearAuthSession());
        awaitTask(t->fx.session.saveAuthSession(tokens.access));
        if (!tokens.refresh.isEmpty())
            awaitTask(t->fx.session.saveRefreshToken(tokens.refresh));
        QVERIFY(t->fx.session.account());
    }

    void signInErin() {
        const UserRecord erin = server->insertErin();
        server->browser.setCookieJar(new QNetworkCookieJar);
        QVERIFY(server->pageLogin(QStringLiteral("erin"), QStringLiteral("erin-password")));
        signIn();
        QCOMPARE(t->fx.session.account()->id, erin.id);
    }

    void signInDemoAgain() {
        server->browser.setCookieJar(new QNetworkCookieJar);
        signIn();
        QCOMPARE(t->fx.session.account()->id, demoId);
    }

    bool settled() const {
        return t->tracker->pendingUploads() == 0 && !t->tracker->isCapturing() && !t->sync->isSyncing() &&
               !t->tracker->isCatchingUp();
    }

    bool nothingWaits() const {
        for (const OfflineSession &session : OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll()) {
            if (session.isPending() || session.status == OfflineSessionStatus::recording)
                return false;
        }
        return t->tracker->pendingLifecycleCalls() == 0;
    }

    // Lets the retries run until nothing waits on this computer.
    void deliverEverything() {
        for (int round = 0; round < 12 && !nothingWaits(); ++round) {
            advance(10min);
            QTRY_VERIFY(settled());
        }
        QVERIFY(nothingWaits());
    }

    void startTracking() {
        Project project;
        project.id = demoProject;
        project.name = QStringLiteral("Demo");
        tracker().selectProject(project);
        awaitTask(tracker().start());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
    }

    // What the server holds for a user at the end: the screenshots stored (a capture stored twice
    // counts in `twice`) and the time logs that hold them.
    struct Delivered {
        int captures = 0;
        int twice = 0;
        QList<TimeLogRecord> logs;
    };
    Delivered delivered(const QString &userId) {
        Delivered out;
        for (const TimeLogRecord &log : server->store().timeLogsOf(userId, 0)) {
            const std::vector<ScreenshotRecord> shots = server->store().screenshotsOf(log.id);
            QSet<QString> capturedAt;
            for (const ScreenshotRecord &shot : shots)
                capturedAt.insert(shot.capturedAt);
            out.captures += int(capturedAt.size());
            out.twice += int(shots.size()) - int(capturedAt.size());
            if (!shots.empty())
                out.logs << log;
        }
        return out;
    }

    // The capture interval the server's profile set.
    std::chrono::milliseconds every() { return tracker().screenshotInterval(); }

    static qint64 ms(const DateTime &when) { return when.millisecondsSinceEpoch(); }

    // A server with its demo user, and the application signed in as that user.
    void setUp() {
        t.reset();
        server = std::make_unique<ServerFixture>();
        QVERIFY(server->start());
        t = std::make_unique<TrackerFixture>();
        t->watchReachability = true;
        QVERIFY(t->start());
        t->fx.server.setHandler([this](const TestHttpServer::Request &request) { return relay(request); });
        fault = nullptr;
        // The application's clock reads what the server's does.
        t->fx.clock.set(DateTime::fromMillisecondsSinceEpoch(server->clock.nowMs(), true).toLocal());
        signIn();
        demoId = t->fx.session.account()->id;
        demoProject = server->projectId(awaitTask(t->fx.session.getAccessToken()));
        QVERIFY(!demoProject.isEmpty());
    }

    // Start as a person would: when the server says a timer of this user still runs (a start
    // whose answer was lost opened it), the banner's Resume takes it up.
    void startOrResume() {
        Project project;
        project.id = demoProject;
        project.name = QStringLiteral("Demo");
        tracker().selectProject(project);
        awaitTask(tracker().start());
        if (tracker().hasUnendedSession())
            awaitTask(tracker().resumeUnendedSession());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
    }

    // One seeded schedule of random user actions, connection changes and relay faults, then a
    // quiet time to catch up; false when the invariant does not hold at the end.
    void runSchedule(quint32 seed) {
        QRandomGenerator random(seed);
        Fault mode = Fault::none;
        fault = [&mode, &random](const QByteArray &) {
            return mode != Fault::none && random.bounded(10) < 3 ? mode : Fault::none;
        };
        int captured = 0; // images the application took, over all its sessions
        const auto running = [this] {
            return tracker().status() == TimerStatus::active || tracker().status() == TimerStatus::paused;
        };
        for (int step = 0; step < 14; ++step) {
            const quint32 action = random.bounded(7);
            qInfo().noquote() << QStringLiteral("schedule %1 step %2: action %3, %4, faults %5, online %6")
                                     .arg(seed)
                                     .arg(step)
                                     .arg(action)
                                     .arg(toString(tracker().status()))
                                     .arg(int(mode))
                                     .arg(t->monitor->online);
            switch (action) {
            case 0:
            case 1:
                advance(every());
                break;
            case 2:
                if (tracker().status() == TimerStatus::active)
                    awaitTask(tracker().pause());
                else if (tracker().status() == TimerStatus::paused)
                    awaitTask(tracker().resume());
                break;
            case 3:
                if (running()) {
                    awaitTask(tracker().end());
                } else {
                    captured += int(tracker().screenshots().size());
                    startOrResume();
                }
                break;
            case 4:
                t->monitor->set(random.bounded(2) == 0);
                break;
            case 5:
                mode =
                    std::array{Fault::none, Fault::lost, Fault::answerLost, Fault::busy}[random.bounded(4)];
                break;
            default:
                advance(std::chrono::milliseconds(random.bounded(1, 120000)));
                break;
            }
            QTRY_VERIFY2(settled(), qPrintable(QStringLiteral("seed %1, step %2").arg(seed).arg(step)));
            advance(1s); // a person's actions are not a millisecond apart
        }
        if (!running() && tracker().hasUnendedSession())
            startOrResume();
        if (running())
            awaitTask(tracker().end());
        captured += int(tracker().screenshots().size());
        mode = Fault::none;
        t->monitor->set(true);
        QTRY_VERIFY(settled());
        deliverEverything();
        const QString where = QStringLiteral("seed %1").arg(seed);
        const Delivered d = delivered(demoId);
        QVERIFY2(d.twice == 0, qPrintable(where));
        QVERIFY2(
            d.captures == captured,
            qPrintable(where + QStringLiteral(": %1 stored of %2 captured").arg(d.captures).arg(captured)));
        QVERIFY2(!server->store().openTimeLogOf(demoId),
                 qPrintable(where + QStringLiteral(": a time log left open")));
        fault = nullptr;
    }

private slots:
    void init() { setUp(); }

    void cleanup() {
        t.reset();
        server.reset();
    }

    // Random schedules of actions and faults, each reproducible from the seed it prints: set
    // VELMORA_SCHEDULE_SEED to run one schedule again (or to start from it), VELMORA_SCHEDULES for
    // how many.
    void randomSchedulesKeepTheInvariant() {
        const bool seeded = qEnvironmentVariableIsSet("VELMORA_SCHEDULE_SEED");
        const quint32 first =
            seeded ? quint32(qEnvironmentVariableIntValue("VELMORA_SCHEDULE_SEED")) : 20261218u;
        const int count = qEnvironmentVariableIsSet("VELMORA_SCHEDULES")
                              ? qEnvironmentVariableIntValue("VELMORA_SCHEDULES")
                              : (seeded ? 1 : 200);
        for (int n = 0; n < count; ++n) {
            if (n > 0)
                setUp();
            if (QTest::currentTestFailed())
                return;
            runSchedule(first + quint32(n));
            if (QTest::currentTestFailed()) {
                qWarning().noquote()
                    << QStringLiteral("schedule failed: VELMORA_SCHEDULE_SEED=%1").arg(first + quint32(n));
                return;
            }
        }
    }

    // A session recorded without a connection becomes a time log from its real start to its
    // real end, not one as long as its upload; its pauses are not counted as worked, also when it
    // ends paused.
    void anOfflineRecordingKeepsItsRealSpan_data() {
        QTest::addColumn<bool>("endsPaused");
        QTest::newRow("ends running") << false;
        QTest::newRow("ends paused") << true;
    }

    void anOfflineRecordingKeepsItsRealSpan() {
        QFETCH(bool, endsPaused);
        t->monitor->set(false);
        startTracking();
        const DateTime startedAt = *tracker().startedAt();
        for (int pass = 2; pass <= 3; ++pass) {
            advance(every());
            QTRY_COMPARE(t->host.captureCalls, pass);
        }
        QTRY_VERIFY(settled());
        awaitTask(tracker().pause());
        advance(20min);
        awaitTask(tracker().resume());
        QTRY_VERIFY(settled());
        advance(90s);
        std::chrono::milliseconds worked = 2 * every() + 90s;
        if (endsPaused) {
            awaitTask(tracker().pause());
            advance(5min);
        }
        const int captured = int(tracker().screenshots().size());
        const DateTime endedAt = t->fx.clock.now();
        awaitTask(tracker().end());
        advance(3h); // the connection comes back much later
        t->monitor->set(true);
        QTRY_VERIFY(settled());
        deliverEverything();

        const Delivered d = delivered(demoId);
        QCOMPARE(d.twice, 0);
        QCOMPARE(d.captures, captured);
        const QList<TimeLogRecord> &logs = d.logs;
        QCOMPARE(logs.size(), 1);
        QVERIFY(qAbs(logs.first().startedAt - ms(startedAt)) <= 2000);
        QVERIFY(logs.first().endedAt);
        QVERIFY(qAbs(*logs.first().endedAt - ms(endedAt)) <= 2000);
        const qint64 tracked = logs.first().trackedMs(server->clock.nowMs());
        QVERIFY2(qAbs(tracked - worked.count()) <= 2000,
                 qPrintable(QStringLiteral("tracked %1 ms, worked %2 ms").arg(tracked).arg(worked.count())));
    }

    // The server stored it, the answer never came back: sent again with the same key, it is
    // stored once.
    void aLostAnswerStoresTheItemOnce_data() {
        QTest::addColumn<QByteArray>("lostCall");
        // The retries after the lost answer never arrive until more items were kept behind it.
        QTest::addColumn<bool>("moreKeptBeforeTheRetry");
        QTest::newRow("screenshot") << QByteArray("screenshots") << false;
        QTest::newRow("activity") << QByteArray("activities") << false;
        QTest::newRow("activity, more samples kept before the retry") << QByteArray("activities") << true;
    }

    void aLostAnswerStoresTheItemOnce() {
        QFETCH(QByteArray, lostCall);
        QFETCH(bool, moreKeptBeforeTheRetry);
        auto losses = std::make_shared<int>(0);
        auto retriesLost = std::make_shared<bool>(moreKeptBeforeTheRetry);
        fault = [lostCall, losses, retriesLost](const QByteArray &call) {
            if (call != lostCall)
                return Fault::none;
            const int before = (*losses)++;
            if (before > 0 && *retriesLost)
                return Fault::lost;
            return before < 2 ? Fault::answerLost : Fault::none;
        };
        startTracking();
        for (int pass = 2; pass <= 3; ++pass) {
            advance(every());
            QTRY_COMPARE(t->host.captureCalls, pass);
            QTRY_VERIFY(settled());
        }
        *retriesLost = false;
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        deliverEverything();
        QVERIFY(*losses >= 2);
        const Delivered d = delivered(demoId);
        QCOMPARE(d.twice, 0);
        QCOMPARE(d.captures, 3);
        const QList<TimeLogRecord> &logs = d.logs;
        QCOMPARE(logs.size(), 1);
        // Each sample window once: one per pass and the last, shorter one.
        QSet<qint64> windows;
        const auto samples = server->store().activitiesOf(logs.first().id);
        for (const auto &sample : samples)
            windows.insert(sample.windowStart);
        QCOMPARE(windows.size(), qsizetype(samples.size()));
        QCOMPARE(int(samples.size()), 4);
        awaitTask(tracker().submitTimesheet());
        QTRY_VERIFY(settled());
        QCOMPARE(server->store().timeLogById(logs.first().id)->status, QStringLiteral("submitted"));
    }

    // The pause could not go out before the machine slept; it reaches the server in the morning
    // with the time it was made, so the night is not counted.
    void aPauseSentInTheMorningDoesNotCountTheNight() {
        startTracking();
        QTRY_VERIFY(settled());
        advance(30min);
        QTRY_VERIFY(settled());
        fault = [](const QByteArray &) {
            return Fault::lost;
        };
        const DateTime pausedAt = t->fx.clock.now();
        awaitTask(tracker().pause());
        QCOMPARE(tracker().pendingLifecycleCalls(), 1);
        advance(10h);
        fault = nullptr;
        deliverEverything();
        const std::optional<TimeLogRecord> log = server->store().openTimeLogOf(demoId);
        QVERIFY(log);
        QCOMPARE(log->status, QStringLiteral("paused"));
        QVERIFY(log->pausedAt);
        QVERIFY(qAbs(*log->pausedAt - ms(pausedAt)) <= 2000);
        QVERIFY(log->trackedMs(server->clock.nowMs()) <= std::chrono::milliseconds(30min + 2s).count());
    }

    // The sync opened the time log of a recording and its stop got no answer: the server runs
    // that time log as the user's timer. A start meanwhile records here instead of taking that
    // time log over; in the end both sessions have time logs of their own, closed at their times.
    void aStartWhileARecordingsTimeLogIsOpenRecordsHere() {
        t->monitor->set(false);
        startTracking();
        advance(every());
        QTRY_COMPARE(t->host.captureCalls, 2);
        QTRY_VERIFY(settled());
        const DateTime firstEnd = t->fx.clock.now();
        awaitTask(tracker().end());
        awaitTask(tracker().submitTimesheet());
        advance(1min);
        fault = [](const QByteArray &call) {
            return call == "stop" ? Fault::lost : Fault::none;
        };
        t->monitor->set(true);
        QTRY_VERIFY(settled());
        QTRY_VERIFY(server->store().openTimeLogOf(demoId).has_value());

        startTracking();
        QVERIFY(tracker().offlineSession().has_value());
        QVERIFY(!tracker().hasUnendedSession());
        QTRY_VERIFY(settled());
        advance(2min);
        const DateTime secondEnd = t->fx.clock.now();
        awaitTask(tracker().end());
        fault = nullptr;
        deliverEverything();

        const Delivered d = delivered(demoId);
        QCOMPARE(d.twice, 0);
        QCOMPARE(d.captures, int(tracker().screenshots().size()) + 2);
        QCOMPARE(d.logs.size(), 2);
        QVERIFY(!server->store().openTimeLogOf(demoId));
        QList<qint64> ends;
        for (const TimeLogRecord &log : d.logs)
            ends << (log.endedAt ? *log.endedAt : 0);
        std::sort(ends.begin(), ends.end());
        QVERIFY(qAbs(ends.at(0) - ms(firstEnd)) <= 2000);
        QVERIFY(qAbs(ends.at(1) - ms(secondEnd)) <= 2000);
    }

    // A records here and signs out before it went up; Erin signs in on the same computer: none of
    // A's work reaches Erin's time logs. It reaches A's once A signs in again.
    void anotherAccountNeverSendsIt() {
        t->monitor->set(false);
        startTracking();
        advance(every());
        QTRY_COMPARE(t->host.captureCalls, 2);
        QTRY_VERIFY(settled());
        awaitTask(tracker().end());
        awaitTask(t->fx.session.clearAuthSession());

        signInErin();
        t->monitor->set(true);
        awaitTask(tracker().maybeSyncOffline());
        QTRY_VERIFY(settled());
        QVERIFY(
            server->store().timeLogsOf(QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100"), 0).empty());
        QVERIFY(!nothingWaits());

        awaitTask(t->fx.session.clearAuthSession());
        signInDemoAgain();
        tracker().noteSignedIn();
        deliverEverything();
        const Delivered d = delivered(demoId);
        QCOMPARE(d.twice, 0);
        QCOMPARE(d.captures, 2);
        QCOMPARE(d.logs.size(), 1);
        QVERIFY(
            server->store().timeLogsOf(QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100"), 0).empty());
    }

    // A pause longer than the access token lives. With the sign-in's refresh token the resume and
    // the capture pass behind it renew once between them and the session goes on; without one the
    // work is kept and the user asked to sign in again, after which it all goes up.
    void aPauseLongerThanTheTokenLives_data() {
        QTest::addColumn<bool>("withRefreshToken");
        QTest::newRow("with a refresh token") << true;
        QTest::newRow("without one") << false;
    }

    void aPauseLongerThanTheTokenLives() {
        QFETCH(bool, withRefreshToken);
        if (!withRefreshToken)
            awaitTask(t->fx.session.forgetRefreshToken());
        startTracking();
        QTRY_COMPARE(tracker().screenshots().size(), 1);
        QTRY_VERIFY(settled());
        awaitTask(tracker().pause());
        advance(2h); // the access token lived one hour
        awaitTask(tracker().resume());
        QTRY_VERIFY(settled());
        advance(every());
        QTRY_COMPARE(tracker().screenshots().size(), 3);
        QTRY_VERIFY(settled());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QCOMPARE(tracker().needsSignIn(), !withRefreshToken);
        if (!withRefreshToken) {
            signInDemoAgain();
            tracker().noteSignedIn();
            QVERIFY(!tracker().needsSignIn());
        }
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        deliverEverything();
        const Delivered d = delivered(demoId);
        QCOMPARE(d.twice, 0);
        QCOMPARE(d.captures, 3);
        QCOMPARE(d.logs.size(), 1);
        QVERIFY(d.logs.first().endedAt);
    }
};

QTEST_MAIN(TestDeliveryReferenceServer)
#include "tst_delivery_reference_server.moc"
