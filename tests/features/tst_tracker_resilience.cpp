// The tracker against a server that falters: uploads that fail are kept and delivered later in
// capture order, a start without an answer records on this computer, and timer calls without an
// answer are sent once the server answers again.

#include "tracker_fixture.h"

#include "log_capture.h"
#include "multipart_parts.h"

#include <QFile>
#include <QSet>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
// The windows' starts of the samples in one activities request, in the order sent.
QStringList sampleStarts(const QByteArray &body) {
    QStringList out;
    const nlohmann::json document = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!document.is_object() || !document.contains("activities"))
        return out;
    for (const auto &sample : document["activities"])
        out << QString::fromStdString(sample.value("windowStart", std::string()));
    return out;
}

TestHttpServer::Response dropped() {
    TestHttpServer::Response response;
    response.drop = true;
    return response;
}
} // namespace

class TestTrackerResilience : public QObject {
    Q_OBJECT

    // What the server did with one request.
    struct Answered {
        QByteArray call; // the last path segment
        QByteArray body;
        int status = 0;           // 0: dropped without an answer
        QByteArray query;         // after the "?", if any
        QByteArray authorization; // the header as sent
        QByteArray key;           // the "Idempotency-Key" header
    };

    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<LogCapture> log;
    QList<Answered> answered;
    // Every request gets no answer while set.
    bool silent = false;
    // Decides a failure for the upload requests, given how many came before this one.
    std::function<std::optional<TestHttpServer::Response>(int)> uploadFailure;
    int uploadRequests = 0;
    // Changes the answer to any request, given its call, after the rules above.
    std::function<void(const QByteArray &call, TestHttpServer::Response &response)> alter;
    // As the reference server does: items of a time log whose timesheet is in are refused (409).
    bool refuseAfterSubmit = false;
    QSet<QByteArray> submitted;
    // As a service that does not know the time parameters: 400 to any call that carries one.
    bool refuseTimes = false;

    TrackerProvider &tracker() { return *t->tracker; }

    void serve() {
        t->fx.server.setHandler([this](const TestHttpServer::Request &request) {
            const QByteArray call = request.path().mid(request.path().lastIndexOf('/') + 1);
            TestHttpServer::Response response = t->answer(request);
            if (silent) {
                response = dropped();
            } else if ((call == "screenshots" || call == "activities") && uploadFailure) {
                if (const auto failure = uploadFailure(uploadRequests))
                    response = *failure;
                ++uploadRequests;
            }
            if (alter)
                alter(call, response);
            if (refuseTimes &&
                (request.target.contains("occurredAt=") || request.target.contains("startedAt=")))
                response = EndpointServerFixture::answer(
                    400, "{\"success\":false,\"message\":\"unknown parameter\"}");
            const QByteArray timeLogId = timeLogOf(call, request.body);
            if (refuseAfterSubmit && !response.drop && submitted.contains(timeLogId) &&
                (call == "screenshots" || call == "activities"))
                response = EndpointServerFixture::answer(
                    409, "{\"success\":false,\"message\":\"already submitted\"}");
            if (call == "submit" && !response.drop && response.status == 200)
                submitted.insert(timeLogId);
            const qsizetype question = request.target.indexOf('?');
            answered.append({call, request.body, response.drop ? 0 : response.status,
                             question < 0 ? QByteArray() : request.target.mid(question + 1),
                             request.header("Authorization"), request.header("Idempotency-Key")});
            return response;
        });
    }

    static QByteArray timeLogOf(const QByteArray &call, const QByteArray &body) {
        if (call == "screenshots")
            return fieldOf(body, "timeLogId");
        const nlohmann::json document = nlohmann::json::parse(body.toStdString(), nullptr, false);
        if (document.is_object() && document.contains("timeLogId") && document["timeLogId"].is_string())
            return QByteArray::fromStdString(document["timeLogId"].get<std::string>());
        return {};
    }

    QList<Answered> accepted(const QByteArray &call) const {
        QList<Answered> out;
        for (const Answered &a : answered) {
            if (a.call == call && a.status == 200)
                out << a;
        }
        return out;
    }

    QByteArrayList acceptedCalls() const {
        QByteArrayList out;
        for (const Answered &a : answered) {
            if (a.status == 200)
                out << a.call;
        }
        return out;
    }

    bool keptRecords() const {
        for (const OfflineSession &session : OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll()) {
            if (session.isKeptUploads())
                return true;
        }
        return false;
    }

    bool settled() const {
        return t->tracker->pendingUploads() == 0 && !t->sync->isSyncing() && !t->tracker->isCatchingUp();
    }

    // Lets the retries run until nothing kept is left (or they give up being useful).
    void deliverKept() {
        for (int round = 0; round < 12 && (keptRecords() || tracker().pendingLifecycleCalls() > 0); ++round) {
            t->timers.advance(10min);
            QTRY_VERIFY(settled());
        }
        QVERIFY(!keptRecords());
        QCOMPARE(tracker().pendingLifecycleCalls(), 0);
    }

    // Signs out whoever is signed in, and in as the account `id` with the access token `token`.
    void signInAs(const QString &id, const QString &token) {
        awaitTask(t->fx.session.clearAuthSession());
        awaitTask(t->fx.session.saveAuthSession(token));
        awaitTask(t->fx.session.saveAccount({.id = id, .name = id + QStringLiteral("@example.com")}));
    }

    QList<OfflineSession> stored() const { return OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll(); }

    void start() {
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
    }

private slots:
    void init() {
        t = std::make_unique<TrackerFixture>();
        t->watchReachability = true;
        QVERIFY(t->start());
        serve();
        log = std::make_unique<LogCapture>();
        answered.clear();
        silent = false;
        uploadFailure = nullptr;
        uploadRequests = 0;
        alter = nullptr;
        refuseAfterSubmit = false;
        submitted.clear();
        refuseTimes = false;
    }

    void cleanup() {
        log.reset();
        t.reset();
    }

    void failedUploadsAreKeptAndDeliveredInOrder() {
        // Every third upload request fails: a 503, then a 500, then a dropped connection.
        uploadFailure = [](int n) -> std::optional<TestHttpServer::Response> {
            if (n % 3 != 1)
                return std::nullopt;
            switch ((n / 3) % 3) {
            case 0:
                return EndpointServerFixture::answer(503, "{\"success\":false,\"message\":\"busy\"}");
            case 1:
                return EndpointServerFixture::answer(500, "{\"success\":false,\"message\":\"broken\"}");
            default:
                return dropped();
            }
        };
        start();
        QTRY_VERIFY(settled());
        for (int pass = 2; pass <= 10; ++pass) {
            t->timers.advance(600s);
            QTRY_COMPARE(t->host.captureCalls, pass);
            QTRY_VERIFY(settled());
        }
        const QStringList shots = tracker().screenshots();
        QCOMPARE(shots.size(), 10);
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        deliverKept();

        // Every image reached the server once, in the order it was captured.
        QStringList uploaded;
        for (const Answered &a : accepted("screenshots"))
            uploaded << QString::fromUtf8(fileNameOf(a.body));
        QStringList expected;
        for (const QString &shot : shots)
            expected << QFileInfo(shot).fileName();
        QCOMPARE(uploaded, expected);
        // Every sample too: one per pass and the last, shorter one at the end.
        QStringList starts;
        for (const Answered &a : accepted("activities"))
            starts << sampleStarts(a.body);
        QCOMPARE(starts.size(), 11);
        QStringList sorted = starts;
        sorted.sort();
        QCOMPARE(starts, sorted);
        QCOMPARE(QSet<QString>(starts.cbegin(), starts.cend()).size(), 11);
        // The failures were retried, not dropped, and none of them was taken for a refusal.
        QVERIFY(log->contains("upload screenshot failed: "));
        QVERIFY(!log->contains("set aside"));

        // Submitted after its kept uploads; the images are no longer needed anywhere.
        awaitTask(tracker().submitTimesheet());
        QCOMPARE(acceptedCalls().last(), QByteArray("submit"));
        QVERIFY(OfflineSessionStore(t->fx.storage, t->fx.clock).filesInUse().isEmpty());
        t->fx.clock.advance(1h);
        start(); // clears the screenshots folder of what nothing needs
        for (const QString &shot : shots)
            QVERIFY2(!QFile::exists(shot), qPrintable(shot));
    }

    void startWithoutAnAnswerRecordsOnThisComputer() {
        silent = true; // the machine has a network, the server does not answer
        start();
        QVERIFY(tracker().offlineSession().has_value());
        QVERIFY(!tracker().timeLogId());
        QVERIFY(log->contains("recording the session on this computer"));
        t->timers.advance(600s);
        QTRY_COMPARE(t->host.captureCalls, 2);
        QTRY_VERIFY(settled());
        awaitTask(tracker().end());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::completed));
        QTRY_VERIFY(settled());
        QVERIFY(tracker().isDeliveryRetryScheduled());
        QVERIFY(OfflineSessionStore(t->fx.storage, t->fx.clock).hasPending());
        const OfflineSession recording = stored().first();

        silent = false; // the server is back: the next retry delivers the recording
        t->timers.advance(10min);
        QTRY_VERIFY(!OfflineSessionStore(t->fx.storage, t->fx.clock).hasPending());
        QTRY_VERIFY(settled());
        const QByteArrayList calls = acceptedCalls();
        // Opened and closed at the recording's own times, then its work.
        QCOMPARE(calls.mid(0, 2), (QByteArrayList{"start", "stop"}));
        QCOMPARE(calls.count("screenshots"), 2);
        QVERIFY(calls.count("activities") >= 1);
        QStringList starts;
        for (const Answered &a : accepted("activities"))
            starts << sampleStarts(a.body);
        QCOMPARE(starts.size(), 3); // two passes and the end
        // The time log spans the recording, not its upload.
        const OfflineSession recorded = recording;
        QCOMPARE(accepted("start").first().query,
                 "startedAt=" + TrackingApiImpl::queryTime(recorded.startedAt).toUtf8());
        QCOMPARE(accepted("stop").first().query,
                 "occurredAt=" + TrackingApiImpl::queryTime(*recorded.endedAt).toUtf8());
    }

    void theFirstAnswerAfterASilenceSendsWhatWasKept() {
        silent = true;
        start();
        QVERIFY(tracker().offlineSession().has_value());
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        QVERIFY(OfflineSessionStore(t->fx.storage, t->fx.clock).hasPending());

        // No timer moves: any request that is answered again is the signal.
        silent = false;
        awaitTask(tracker().fetchProjects());
        QTRY_VERIFY(!OfflineSessionStore(t->fx.storage, t->fx.clock).hasPending());
        QTRY_VERIFY(settled());
        QCOMPARE(accepted("stop").size(), 1);
    }

    void timerCallsWithoutAnAnswerArriveInOrder() {
        start();
        QTRY_VERIFY(settled());
        silent = true;
        awaitTask(tracker().pause());
        QCOMPARE(tracker().pendingLifecycleCalls(), 1);
        awaitTask(tracker().end());
        QCOMPARE(tracker().pendingLifecycleCalls(), 2);
        QVERIFY(tracker().isDeliveryRetryScheduled());
        // Nothing new may start on the server before it has the stop: a start is recorded here.
        awaitTask(tracker().submitTimesheet());
        QCOMPARE(tracker().pendingLifecycleCalls(), 3);

        answered.clear();
        silent = false;
        deliverKept();
        QByteArrayList lifecycle;
        for (const QByteArray &call : acceptedCalls()) {
            if (call == "pause" || call == "stop" || call == "submit")
                lifecycle << call;
        }
        QCOMPARE(lifecycle, (QByteArrayList{"pause", "stop", "submit"}));
        // The submit went after the kept samples of its time log.
        QCOMPARE(acceptedCalls().last(), QByteArray("submit"));
        QCOMPARE(accepted("activities").size() >= 1, true);
    }

    // Failures that say nothing about the work itself: a server too busy for the timer's calls,
    // and a keyring still locked when the run begins. Nothing is dropped or counted as refused;
    // all of it arrives once the failure passes.
    void passingFailuresLoseNothing_data() {
        QTest::addColumn<bool>("keyringLocked");
        QTest::newRow("server busy for timer calls") << false;
        QTest::newRow("keyring locked") << true;
    }

    void passingFailuresLoseNothing() {
        QFETCH(bool, keyringLocked);
        bool busy = !keyringLocked;
        alter = [&busy](const QByteArray &call, TestHttpServer::Response &response) {
            if (busy && (call == "pause" || call == "resume" || call == "stop" || call == "submit"))
                response = EndpointServerFixture::answer(503, "{\"success\":false,\"message\":\"busy\"}");
        };
        t->fx.secure.failing = keyringLocked;
        start();
        // Without a readable sign-in the session is recorded here, as without an answer.
        QCOMPARE(tracker().offlineSession().has_value(), keyringLocked);
        t->timers.advance(600s);
        QTRY_COMPARE(t->host.captureCalls, 2);
        QTRY_VERIFY(settled());
        awaitTask(tracker().pause());
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        if (!keyringLocked)
            QCOMPARE(tracker().pendingLifecycleCalls(), 2);
        QVERIFY(tracker().isDeliveryRetryScheduled());

        busy = false;
        t->fx.secure.failing = false;
        deliverKept();
        // A recording made here goes up at the next retry too.
        for (int round = 0; round < 6 && OfflineSessionStore(t->fx.storage, t->fx.clock).hasPending();
             ++round) {
            t->timers.advance(10min);
            QTRY_VERIFY(settled());
        }
        QVERIFY(!OfflineSessionStore(t->fx.storage, t->fx.clock).hasPending());
        const QByteArrayList calls = acceptedCalls();
        QCOMPARE(calls.count("screenshots"), 2);
        QCOMPARE(calls.count("stop"), 1);
        // The live session's stop went after its work; the recording's after its start and
        // pause, before its work.
        if (!keyringLocked)
            QCOMPARE(calls.last(), QByteArray("stop"));
        else
            QCOMPARE(calls.mid(0, 3), (QByteArrayList{"start", "pause", "stop"}));
        if (!keyringLocked)
            QCOMPARE(calls.count("pause"), 1);
        QVERIFY(!log->contains("set aside"));
        QVERIFY(!log->contains("refused for good"));
    }

    // A screenshot the server refuses is not dropped at its first refusal: it is kept, tried in
    // later runs, and set aside with the server's reason where Settings shows it.
    void aRefusedUploadIsSetAsideWithItsReason() {
        alter = [](const QByteArray &call, TestHttpServer::Response &response) {
            if (call == "screenshots")
                response = EndpointServerFixture::answer(
                    409, "{\"success\":false,\"message\":\"The time log is closed\"}");
        };
        start();
        QTRY_COMPARE(t->host.captureCalls, 1);
        QTRY_VERIFY(settled() && !tracker().isCapturing());
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        QVERIFY(keptRecords());
        deliverKept();
        QCOMPARE(accepted("screenshots").size(), 0);
        const QList<SetAsideItem> aside = OfflineSessionStore(t->fx.storage, t->fx.clock).setAsideItems();
        QCOMPARE(aside.size(), 1);
        QCOMPARE(aside.first().item, QString(SetAsideItem::screenshotItem));
        QCOMPARE(aside.first().status, 409);
        QCOMPARE(tracker().setAsideWork().items, 1);
        QVERIFY(tracker().setAsideWork().lastReason.contains("The time log is closed"));
        // Refused three times in all, the live attempt among them.
        int refusals = 0;
        for (const Answered &a : answered)
            refusals += a.call == "screenshots" && a.status == 409 ? 1 : 0;
        QCOMPARE(refusals, 3);
        QVERIFY(QFile::exists(aside.first().screenshot->filePath));
    }

    // A pause whose answer comes late and is then lost still reaches the server before the resume
    // that followed it: otherwise the server ends paused while the user tracks.
    void aCallUnderWayIsNotOvertaken() {
        start();
        QTRY_VERIFY(settled());
        auto pauses = std::make_shared<int>(0);
        alter = [pauses](const QByteArray &call, TestHttpServer::Response &response) {
            if (call == "pause" && (*pauses)++ == 0) {
                response.held = true;
                response.drop = true;
            }
        };
        answered.clear();
        QCoro::Task<> pausing = tracker().pause();
        QTRY_COMPARE(t->fx.server.heldCount(), 1);
        QCoro::Task<> resuming = tracker().resume();
        QVERIFY(staysAway([this] { return t->count("resume") > 0; }));
        t->fx.server.releaseHeld();
        awaitTask(std::move(pausing));
        awaitTask(std::move(resuming));
        deliverKept();
        QByteArrayList lifecycle;
        for (const QByteArray &call : acceptedCalls()) {
            if (call == "pause" || call == "resume")
                lifecycle << call;
        }
        QCOMPARE(lifecycle, (QByteArrayList{"pause", "resume"}));
    }

    // End, then Submit at once while the last screenshot is still uploading: the submit waits for
    // it and for the final sample, which the server would refuse once the timesheet is in.
    void submitWaitsForTheLastUploadsOfItsTimeLog() {
        refuseAfterSubmit = true;
        alter = [](const QByteArray &call, TestHttpServer::Response &response) {
            if (call == "screenshots")
                response.held = true;
        };
        start();
        QTRY_COMPARE(t->fx.server.heldCount(), 1);
        awaitTask(tracker().end());
        awaitTask(tracker().submitTimesheet());
        QVERIFY(staysAway([this] { return t->count("submit") > 0; }));
        alter = nullptr;
        t->fx.server.releaseHeld();
        QTRY_COMPARE(t->count("submit"), 1);
        QTRY_COMPARE(tracker().pendingLifecycleCalls(), 0);
        QTRY_VERIFY(settled());
        for (const Answered &a : std::as_const(answered))
            QVERIFY2(a.status == 200, a.call.constData());
        QCOMPARE(accepted("screenshots").size(), 1);
        QCOMPARE(accepted("activities").size(), 2); // the pass's sample and the last, shorter one
        QCOMPARE(acceptedCalls().last(), QByteArray("submit"));
    }

    // A submit held for uploads that keep failing (503) does not hold the next session's timer
    // calls: they concern another time log.
    void aHeldSubmitDoesNotHoldTheNextSession() {
        auto failing = std::make_shared<bool>(true);
        alter = [failing](const QByteArray &call, TestHttpServer::Response &response) {
            if (*failing && (call == "screenshots" || call == "activities"))
                response = EndpointServerFixture::answer(503, "{\"success\":false,\"message\":\"busy\"}");
        };
        start();
        QTRY_VERIFY(settled());
        QTRY_VERIFY(keptRecords());
        awaitTask(tracker().end());
        awaitTask(tracker().submitTimesheet());
        QTRY_VERIFY(settled());
        QCOMPARE(t->count("submit"), 0);

        start(); // the next session
        QCOMPARE(tracker().timeLogId(), std::optional<QString>(TrackerFixture::timeLogId(2)));
        awaitTask(tracker().pause());
        QTRY_COMPARE(accepted("pause").size(), 1);
        // Still held for its uploads: no submit is sent once the pause is through.
        QVERIFY(staysAway([this] { return t->count("submit") > 0; }));

        *failing = false;
        deliverKept();
        QCOMPARE(accepted("submit").size(), 1);
        const QByteArray first = TrackerFixture::timeLogId(1).toLatin1();
        QCOMPARE(timeLogOf("submit", accepted("submit").first().body), first);
        // Every item of the first time log went before its submit.
        bool afterSubmit = false;
        int items = 0;
        for (const Answered &a : std::as_const(answered)) {
            if (a.status != 200)
                continue;
            if (a.call == "submit")
                afterSubmit = true;
            else if ((a.call == "screenshots" || a.call == "activities") &&
                     timeLogOf(a.call, a.body) == first) {
                QVERIFY(!afterSubmit);
                ++items;
            }
        }
        QVERIFY(items >= 2);
    }

    // A capture that returns after its session ended belongs to that session, not to the one
    // started meanwhile.
    void aSlowCaptureIsNotUploadedToTheNextSession() {
        start();
        QTRY_VERIFY(settled());
        QTRY_COMPARE(accepted("screenshots").size(), 1);
        t->host.holdCaptures = true;
        t->timers.advance(600s);
        QTRY_COMPARE(t->host.heldCaptures(), 1);
        awaitTask(tracker().end());
        awaitTask(tracker().submitTimesheet());
        start();
        QCOMPARE(tracker().timeLogId(), std::optional<QString>(TrackerFixture::timeLogId(2)));
        QTRY_COMPARE(t->host.heldCaptures(), 2); // the new session's first pass
        t->host.releaseCaptures();
        QTRY_COMPARE(tracker().screenshots().size(), 1);
        QTRY_VERIFY(settled());
        QVERIFY(staysAway([this] { return accepted("screenshots").size() > 2; }));
        QByteArrayList timeLogs;
        for (const Answered &a : accepted("screenshots"))
            timeLogs << fieldOf(a.body, "timeLogId");
        QCOMPARE(timeLogs, (QByteArrayList{TrackerFixture::timeLogId(1).toLatin1(),
                                           TrackerFixture::timeLogId(2).toLatin1()}));
    }

    // A's timer calls and a session A recorded here are not yet on the server when A signs out
    // and B signs in: nothing of A's goes out under B's sign-in, and B's own work is not held up
    // by it. Once A signs in again, A's work goes up under A's sign-in.
    void workGoesOnlyToTheAccountThatRecordedIt() {
        signInAs(QStringLiteral("user-a"), QStringLiteral("tok-a"));
        start();
        QTRY_VERIFY(settled());
        silent = true;
        awaitTask(tracker().pause());
        awaitTask(tracker().end());
        QCOMPARE(tracker().pendingLifecycleCalls(), 2);
        QTRY_VERIFY(settled());
        start(); // recorded here: the stop of the last session has not gone out
        QVERIFY(tracker().offlineSession());
        t->timers.advance(600s);
        QTRY_COMPARE(t->host.captureCalls, 3);
        QTRY_VERIFY(settled());
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        for (const OfflineSession &session : stored())
            QCOMPARE(session.account, std::optional<QString>(QStringLiteral("user-a")));

        signInAs(QStringLiteral("user-b"), QStringLiteral("tok-b"));
        silent = false;
        answered.clear();
        awaitTask(tracker().maybeSyncOffline());
        QTRY_VERIFY(settled());
        QVERIFY(answered.isEmpty());
        QVERIFY(!stored().isEmpty()); // kept for A, not dropped
        QCOMPARE(tracker().pendingLifecycleCalls(), 2);
        // B's work is not held up by A's: B's session starts on the server.
        start();
        QVERIFY(tracker().timeLogId().has_value());
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        QVERIFY(!answered.isEmpty());
        for (const Answered &a : std::as_const(answered))
            QCOMPARE(a.authorization, QByteArray("Bearer tok-b"));

        signInAs(QStringLiteral("user-a"), QStringLiteral("tok-a2"));
        answered.clear();
        tracker().noteSignedIn();
        deliverKept();
        QTRY_VERIFY(stored().isEmpty());
        QCOMPARE(accepted("pause").size(), 1);
        QCOMPARE(accepted("stop").size(), 2); // the online session's and the recording's
        QCOMPARE(accepted("start").size(), 1);
        QCOMPARE(accepted("screenshots").size(), 2);
        QVERIFY(!accepted("activities").isEmpty());
        for (const Answered &a : std::as_const(answered))
            QCOMPARE(a.authorization, QByteArray("Bearer tok-a2"));
    }

    // The server stops taking the sign-in and it cannot be renewed: the session goes on, its
    // items are kept (not dropped), the refused refresh token is not sent again, and the user is
    // told. A new sign-in of the same account delivers everything.
    void aRefusedSignInKeepsTheWorkForTheNextSignIn() {
        signInAs(QStringLiteral("user-a"), QStringLiteral("tok-a"));
        awaitTask(t->fx.session.saveRefreshToken(QStringLiteral("refresh-a")));
        start();
        QTRY_COMPARE(accepted("screenshots").size(), 1);
        QTRY_COMPARE(accepted("activities").size(), 1);
        QTRY_VERIFY(settled());
        auto refused = std::make_shared<bool>(true);
        alter = [refused](const QByteArray &call, TestHttpServer::Response &response) {
            if (*refused && call != "me" && call != "projects")
                response =
                    EndpointServerFixture::answer(401, "{\"success\":false,\"message\":\"Unauthorized\"}");
        };
        answered.clear();
        for (int pass = 2; pass <= 4; ++pass) {
            t->timers.advance(600s);
            QTRY_COMPARE(t->host.captureCalls, pass);
            QTRY_VERIFY(settled());
        }
        QVERIFY(tracker().needsSignIn());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        int refreshes = 0;
        for (const Answered &a : std::as_const(answered))
            refreshes += a.call == "refresh" ? 1 : 0;
        QCOMPARE(refreshes, 1);
        QVERIFY(keptRecords());
        awaitTask(tracker().pause());
        QCOMPARE(tracker().pendingLifecycleCalls(), 1);

        // Signed in again as the same account: the work goes up, nothing was lost.
        *refused = false;
        signInAs(QStringLiteral("user-a"), QStringLiteral("tok-a2"));
        answered.clear();
        tracker().noteSignedIn();
        QVERIFY(!tracker().needsSignIn());
        deliverKept();
        QCOMPARE(accepted("screenshots").size(), 3);
        QStringList samples;
        for (const Answered &a : accepted("activities"))
            samples << sampleStarts(a.body);
        QCOMPARE(samples.size(), 4); // three passes and the pause
        QCOMPARE(accepted("pause").size(), 1);
    }

    // A pause that could not be sent at once says when it happened; a server that does not know
    // the parameter gets the call again without it.
    void aLateTimerCallSaysWhenItHappened_data() {
        QTest::addColumn<bool>("serverKnowsIt");
        QTest::newRow("server takes the time") << true;
        QTest::newRow("server refuses the parameter") << false;
    }

    void aLateTimerCallSaysWhenItHappened() {
        QFETCH(bool, serverKnowsIt);
        start();
        QTRY_VERIFY(settled());
        silent = true;
        const DateTime pausedAt = t->fx.clock.now();
        awaitTask(tracker().pause());
        QCOMPARE(tracker().pendingLifecycleCalls(), 1);
        t->fx.clock.advance(2h); // the machine slept with the pause unsent
        silent = false;
        refuseTimes = !serverKnowsIt;
        answered.clear();
        deliverKept();
        const QList<Answered> pauses = accepted("pause");
        QCOMPARE(pauses.size(), 1);
        const QByteArray expected = "occurredAt=" + TrackingApiImpl::queryTime(pausedAt).toUtf8();
        if (serverKnowsIt) {
            QCOMPARE(pauses.first().query, expected);
        } else {
            QCOMPARE(pauses.first().query, QByteArray());
            const auto refused = std::find_if(answered.cbegin(), answered.cend(), [&](const Answered &a) {
                return a.call == "pause" && a.status == 400 && a.query == expected;
            });
            QVERIFY(refused != answered.cend());
        }
    }

    // An upload whose answer was lost goes again with the key it had: the server can tell it
    // already has it. Different items have different keys.
    void anUploadWhoseAnswerWasLostKeepsItsKey() {
        auto lost = std::make_shared<int>(0);
        alter = [lost](const QByteArray &call, TestHttpServer::Response &response) {
            if ((call == "screenshots" || call == "activities") && (*lost)++ < 2)
                response.drop = true;
        };
        start();
        QTRY_VERIFY(settled());
        t->timers.advance(600s);
        QTRY_COMPARE(t->host.captureCalls, 2);
        QTRY_VERIFY(settled());
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        deliverKept();
        QMap<QByteArray, QSet<QByteArray>> keysByItem; // file name or sample window -> keys
        for (const Answered &a : std::as_const(answered)) {
            if (a.call == "screenshots")
                keysByItem[fileNameOf(a.body)].insert(a.key);
            else if (a.call == "activities")
                keysByItem[sampleStarts(a.body).join(QLatin1Char(',')).toUtf8()].insert(a.key);
        }
        QSet<QByteArray> allKeys;
        for (auto it = keysByItem.cbegin(); it != keysByItem.cend(); ++it) {
            QCOMPARE(it.value().size(), 1);
            QVERIFY(!it.value().begin()->isEmpty());
            allKeys.unite(it.value());
        }
        QCOMPARE(allKeys.size(), keysByItem.size());
        QVERIFY(answered.size() > keysByItem.size()); // some were sent twice
    }

    // The process ends while an upload is under way and another waits: both are stored, their
    // images survive the next start's clean-up, and the next run delivers them with the keys
    // they had.
    void quittingMidUploadKeepsWhatWasUnderWay() {
        alter = [](const QByteArray &call, TestHttpServer::Response &response) {
            if (call == "screenshots")
                response.held = true;
        };
        start();
        QTRY_COMPARE(t->fx.server.heldCount(), 1);
        QTRY_VERIFY(tracker().pendingUploads() >= 1);
        const QString shot = tracker().screenshots().first();
        QByteArray firstKey;
        for (const Answered &a : std::as_const(answered)) {
            if (a.call == "screenshots")
                firstKey = a.key;
        }
        tracker().storeUnsent(); // what quitting does
        QCOMPARE(tracker().pendingUploads(), 0);
        awaitTask(t->fx.storage.flushed());

        t->fx.clock.advance(1min);
        t->makeTracker(); // the next run; the first one's request never gets its answer
        alter = nullptr;
        answered.clear();
        start(); // clears the screenshots folder of what nothing needs
        QVERIFY(QFile::exists(shot));
        awaitTask(tracker().maybeSyncOffline()); // as the tracker's screen does when it shows
        awaitTask(tracker().end());
        QTRY_VERIFY(settled());
        deliverKept();
        // The first run's request may arrive too (here, where both runs share one client, that
        // client retries it): with the same key, so the server keeps the image once.
        QSet<QByteArray> keys;
        for (const Answered &a : accepted("screenshots")) {
            if (fileNameOf(a.body) == QFileInfo(shot).fileName().toUtf8())
                keys.insert(a.key);
        }
        QCOMPARE(keys, QSet<QByteArray>{firstKey});
    }

    void startWaitsForAnUnsentStop() {
        start();
        QTRY_VERIFY(settled());
        silent = true;
        awaitTask(tracker().end());
        awaitTask(tracker().submitTimesheet());
        QVERIFY(tracker().pendingLifecycleCalls() > 0);
        // The catch-up that the silence started has given up (a start during it is refused).
        QTRY_VERIFY(settled());
        // The server is back but the stop waits; the start sends it first, then opens a time log.
        silent = false;
        answered.clear();
        start();
        QVERIFY(tracker().timeLogId().has_value());
        QVERIFY(!tracker().offlineSession());
        QByteArrayList calls = acceptedCalls();
        QVERIFY(calls.contains("stop") && calls.contains("start"));
        QVERIFY(calls.indexOf("stop") < calls.indexOf("start"));
        // The submit waits for the last sample of its session, kept when the end got no answer.
        deliverKept();
        calls = acceptedCalls();
        QCOMPARE(calls.count("submit"), 1);
        QVERIFY(calls.indexOf("activities") < calls.indexOf("submit"));
    }

    void continuingAnEndedLocalRecordingKeepsRecording() {
        t->monitor->set(false);
        start();
        const QString first = tracker().offlineSession()->localId;
        t->fx.clock.advance(90s);
        awaitTask(tracker().end());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::completed));
        QVERIFY(!tracker().offlineSession());

        t->fx.clock.advance(30s);
        tracker().resumeFromCompleted();
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QVERIFY(tracker().offlineSession().has_value());
        QVERIFY(tracker().offlineSession()->localId != first);
        QTRY_COMPARE(t->host.captureCalls, 2);
        QTRY_COMPARE(tracker().offlineSession()->screenshots.size(), 1);
        t->fx.clock.advance(60s);
        awaitTask(tracker().end());
        const QList<OfflineSession> stored = OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll();
        QCOMPARE(stored.size(), 2);
        // Each record counts its own time; the timer showed both together.
        QCOMPARE(stored[0].elapsedSeconds, 90);
        QCOMPARE(stored[1].elapsedSeconds, 60);
        QCOMPARE(stored[1].screenshots.size(), 1);
    }

    void unendedSessionActionsWaitForAnIdleTracker_data() {
        QTest::addColumn<bool>("endAndStartNew");
        QTest::newRow("resume") << false;
        QTest::newRow("end and start new") << true;
    }

    void unendedSessionActionsWaitForAnIdleTracker() {
        QFETCH(bool, endAndStartNew);
        // The server still runs a timer: the start is refused and the banner offers to resolve it.
        t->script.starts = {EndpointServerFixture::answer(
            409, "{\"success\":false,\"message\":\"You already have a running timer\"}")};
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QVERIFY(tracker().hasUnendedSession());
        // Meanwhile a session runs on this computer.
        t->monitor->set(false);
        start();
        const QString localId = tracker().offlineSession()->localId;
        QTRY_VERIFY(settled());
        const int requests = t->fx.server.receivedCount();

        if (endAndStartNew)
            awaitTask(tracker().endUnendedSessionAndStartNew());
        else
            awaitTask(tracker().resumeUnendedSession());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QCOMPARE(tracker().offlineSession()->localId, localId);
        QVERIFY(!tracker().timeLogId());
        QVERIFY(tracker().hasUnendedSession());
        QCOMPARE(t->fx.server.receivedCount(), requests);
    }
};

QTEST_MAIN(TestTrackerResilience)
#include "tst_tracker_resilience.moc"
