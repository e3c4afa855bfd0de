#include "core/api/tracking_api/tracking_api.h"
#include "features/sync/sync_manager.h"
#include "services/offline_session_store.h"

#include "endpoint_server_fixture.h"
#include "log_capture.h"
#include "multipart_parts.h"
#include "standalone_sync.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>
#include <set>

using namespace velmora;
using Response = TestHttpServer::Response;

namespace {
// What the fake server does with each tracking call.
struct Script {
    QList<Response> starts;        // answered in turn; afterwards a new time log each time
    std::set<QByteArray> failOnce; // screenshot file names answered with 500 the first time
    bool activitiesFail = false;
    int stopFailsWith = 0; // the status the stop is answered with, 0: it succeeds
    int nextTimeLog = 1;
};

Response ok(const QByteArray &body = "{\"success\":true}") {
    Response r;
    r.body = body;
    return r;
}

Response error(int status, const QByteArray &message) {
    Response r;
    r.status = status;
    r.body = "{\"success\":false,\"message\":\"" + message + "\"}";
    return r;
}

} // namespace

class TestSyncManager : public QObject {
    Q_OBJECT

    std::unique_ptr<EndpointServerFixture> fx;
    std::unique_ptr<QTemporaryDir> shots;
    std::unique_ptr<TrackingApiImpl> tracking;
    std::unique_ptr<OfflineSessionStore> store;
    std::unique_ptr<StandaloneSync> standalone;
    SyncManager *sync = nullptr;
    Script script;
    std::unique_ptr<LogCapture> log;

    QStringList calls() const {
        QStringList out;
        for (const auto &r : fx->server.received()) {
            QString path = QString::fromUtf8(r.path()).section('/', -1);
            if (path == "screenshots")
                path += ":" + QString::fromUtf8(fileNameOf(r.body));
            out << path;
        }
        return out;
    }

    OfflineSession session(const QString &id, int screenshots, int activities, bool filesExist = true) {
        OfflineSession s;
        s.localId = id;
        s.projectId = "p-" + id;
        s.projectName = "Project " + id;
        s.startedAt = fx->clock.now();
        s.endedAt = fx->clock.now() + std::chrono::minutes(30);
        s.elapsedSeconds = 1800;
        s.status = OfflineSessionStatus::pendingSync;
        for (int i = 1; i <= screenshots; ++i) {
            OfflineScreenshot shot;
            shot.filePath = shots->filePath(QString("%1_shot_%2.png").arg(id).arg(i));
            shot.capturedAt = fx->clock.now() + std::chrono::minutes(i);
            shot.activeApp = "Editor";
            shot.timezone = "Europe/Lisbon";
            if (filesExist) {
                QFile file(shot.filePath);
                file.open(QIODevice::WriteOnly);
                file.write("\x89PNG image");
            }
            s.screenshots.append(shot);
        }
        for (int i = 0; i < activities; ++i) {
            ActivitySample sample;
            sample.windowStart = fx->clock.now();
            sample.windowEnd = fx->clock.now() + std::chrono::minutes(10);
            sample.keyboardStrokes = 10 + i;
            s.activities.append(sample);
        }
        return s;
    }

    void put(const OfflineSession &s) { awaitTask(store->upsert(s)); }

    std::optional<OfflineSession> stored(const QString &id) const {
        for (const auto &s : store->loadAll())
            if (s.localId == id)
                return s;
        return std::nullopt;
    }

private slots:
    void init() {
        fx = std::make_unique<EndpointServerFixture>();
        QVERIFY(fx->start());
        shots = std::make_unique<QTemporaryDir>();
        tracking = std::make_unique<TrackingApiImpl>(*fx->api);
        store = std::make_unique<OfflineSessionStore>(fx->storage, fx->clock);
        standalone.reset();
        standalone = std::make_unique<StandaloneSync>(*tracking, *fx);
        sync = standalone->sync.get();
        script = Script();
        fx->server.setHandler([this](const TestHttpServer::Request &request) {
            const QByteArray path = request.path();
            if (path.endsWith("/start")) {
                if (!script.starts.isEmpty())
                    return script.starts.takeFirst();
                return ok("{\"success\":true,\"data\":{\"timeLog\":{\"id\":\"tl-" +
                          QByteArray::number(script.nextTimeLog++) +
                          "\",\"startedAt\":\"2024-05-01T09:00:00.000\"}}}");
            }
            if (path.endsWith("/screenshots")) {
                const QByteArray name = fileNameOf(request.body);
                if (script.failOnce.erase(name))
                    return error(500, "Storage full");
                return ok();
            }
            if (path.endsWith("/activities"))
                return script.activitiesFail ? error(500, "Activities rejected") : ok();
            if (path.endsWith("/stop"))
                return script.stopFailsWith ? error(script.stopFailsWith, "No running timer") : ok();
            return error(404, "Not found");
        });
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        log.reset();
        sync = nullptr;
        standalone.reset();
        store.reset();
        tracking.reset();
        shots.reset();
        fx.reset();
    }

    void nothingPendingMeansNoNotification() {
        QSignalSpy changed(sync, &SyncManager::changed);
        OfflineSession recording = session("rec", 0, 0);
        recording.status = OfflineSessionStatus::recording;
        put(recording);
        awaitTask(sync->sync());
        QCOMPARE(changed.size(), 0);
        QVERIFY(!sync->isSyncing());
        QCOMPARE(fx->server.receivedCount(), 0);
    }

    void twoSessionsUploadedInOrder() {
        put(session("a", 2, 1));
        put(session("b", 0, 0));
        QList<QPair<qint64, qint64>> progress;
        connect(sync, &SyncManager::changed, this, [&] {
            progress.append({sync->sessionIndex(), sync->totalSessions()});
        });
        awaitTask(sync->sync());

        // Each time log is closed at the recording's end before its work goes up.
        QCOMPARE(calls(), (QStringList{"start", "stop", "screenshots:a_shot_1.png",
                                       "screenshots:a_shot_2.png", "activities", "start", "stop"}));
        QVERIFY(progress.contains(qMakePair(qint64(1), qint64(2))));
        QVERIFY(progress.contains(qMakePair(qint64(2), qint64(2))));
        QVERIFY(progress.indexOf(qMakePair(qint64(1), qint64(2))) <
                progress.indexOf(qMakePair(qint64(2), qint64(2))));
        QCOMPARE(progress.last(), qMakePair(qint64(0), qint64(0)));
        QVERIFY(!sync->isSyncing());
        QVERIFY(store->loadAll().isEmpty());
        QVERIFY(QDir(shots->path()).entryList(QDir::Files).isEmpty());

        // What was sent: the session's own time log and the screenshot's details.
        const auto upload = fx->server.received().at(2).body;
        QCOMPARE(fieldOf(upload, "timeLogId"), QByteArray("tl-1"));
        QCOMPARE(fieldOf(upload, "activeApp"), QByteArray("Editor"));
        const auto activities = nlohmann::json::parse(fx->server.received().at(4).body.toStdString());
        QCOMPARE(activities["timeLogId"].get<std::string>(), std::string("tl-1"));
        QCOMPARE(activities["activities"].size(), std::size_t(1));
        QCOMPARE(nlohmann::json::parse(fx->server.received().at(0).body.toStdString())["projectId"]
                     .get<std::string>(),
                 std::string("p-a"));
    }

    void storedTimeLogIsReused() {
        OfflineSession s = session("a", 1, 0);
        s.serverTimeLogId = "tl-old";
        put(s);
        awaitTask(sync->sync());
        QCOMPARE(calls(), (QStringList{"stop", "screenshots:a_shot_1.png"}));
        QCOMPARE(fieldOf(fx->server.received().at(1).body, "timeLogId"), QByteArray("tl-old"));
        QVERIFY(store->loadAll().isEmpty());
    }

    void missingFilesCountAsUploaded() {
        put(session("a", 2, 1, false));
        QList<qint64> uploaded;
        connect(sync, &SyncManager::changed, this, [&] { uploaded.append(sync->screenshotsUploaded()); });
        awaitTask(sync->sync());
        QCOMPARE(calls(), (QStringList{"start", "stop", "activities"}));
        QVERIFY(uploaded.contains(1));
        QVERIFY(uploaded.contains(2));
        QCOMPARE(sync->screenshotsTotal(), 2);
        QVERIFY(store->loadAll().isEmpty());
    }

    void runningTimerOnTheServer_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("already have a running timer")
            << QByteArray("You Already Have a running TIMER (tl-9)")
            << QStringList{"start", "stop", "start", "stop"} << true;
        QTest::newRow("another refusal") << QByteArray("Project archived") << QStringList{"start"} << false;
        QTest::newRow("timer without already have")
            << QByteArray("timer could not start") << QStringList{"start"} << false;
    }

    void runningTimerOnTheServer() {
        QFETCH(QByteArray, message);
        QFETCH(QStringList, expected);
        QFETCH(bool, uploaded);
        script.starts = {error(409, message)};
        put(session("a", 0, 0));
        awaitTask(sync->sync());
        QCOMPARE(calls(), expected);
        QCOMPARE(log->count("SyncManager: offline session start failed: "), 1);
        if (uploaded) {
            QVERIFY(store->loadAll().isEmpty());
        } else {
            const auto left = stored("a");
            QVERIFY(left.has_value());
            QCOMPARE(left->status, QString(OfflineSessionStatus::pendingSync));
            QVERIFY(!left->serverTimeLogId);
        }
    }

    void failedScreenshotResumesNextRun() {
        script.failOnce = {"a_shot_2.png"};
        put(session("a", 3, 1));
        put(session("b", 0, 0));
        awaitTask(sync->sync());
        QCOMPARE(calls(), (QStringList{"start", "stop", "screenshots:a_shot_1.png",
                                       "screenshots:a_shot_2.png", "start", "stop"}));
        QCOMPARE(log->count("SyncManager: offline screenshot upload failed: "), 1);
        const auto left = stored("a");
        QVERIFY(left.has_value());
        QCOMPARE(left->status, QString(OfflineSessionStatus::pendingSync));
        QCOMPARE(left->serverTimeLogId, std::optional<QString>("tl-1"));
        QCOMPARE(left->uploadedCount(), 1);
        QVERIFY(left->screenshots.at(0).uploaded);
        QVERIFY(!stored("b").has_value()); // the run went on with the next session
        QCOMPARE(QDir(shots->path()).entryList(QDir::Files).size(), 3);

        const int before = fx->server.receivedCount();
        awaitTask(sync->sync());
        QCOMPARE(calls().mid(before),
                 (QStringList{"screenshots:a_shot_2.png", "screenshots:a_shot_3.png", "activities"}));
        QVERIFY(store->loadAll().isEmpty());
    }

    void failedActivitiesKeepTheSession() {
        script.activitiesFail = true;
        put(session("a", 1, 2));
        awaitTask(sync->sync());
        const auto left = stored("a");
        QVERIFY(left.has_value());
        QCOMPARE(left->status, QString(OfflineSessionStatus::pendingSync));
        QVERIFY(!left->activitiesSynced);
        QCOMPARE(left->uploadedCount(), 1);
        QCOMPARE(log->count("SyncManager: offline activities submit failed: "), 1);
    }

    // A refused stop is the server's word (no timer runs): the work goes up. A stop without a
    // final answer may leave the time log counting on the server: nothing more goes, and the next
    // run sends the stop again before the work; a stop that was answered is never sent again.
    void aFailingStop_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sessionStays");
        QTest::newRow("refused") << 409 << false;
        QTest::newRow("server busy") << 503 << true;
    }

    void aFailingStop() {
        QFETCH(int, status);
        QFETCH(bool, sessionStays);
        script.stopFailsWith = status;
        put(session("a", 1, 0));
        awaitTask(sync->sync());
        const QStringList expected = sessionStays ? QStringList{"start", "stop"}
                                                  : QStringList{"start", "stop", "screenshots:a_shot_1.png"};
        QCOMPARE(calls(), expected);
        QCOMPARE(log->count("SyncManager: offline session stop failed: "), 1);
        QCOMPARE(store->loadAll().isEmpty(), !sessionStays);
        QCOMPARE(QDir(shots->path()).entryList(QDir::Files).isEmpty(), !sessionStays);
        if (!sessionStays)
            return;
        QCOMPARE(stored("a")->status, QString(OfflineSessionStatus::pendingSync));
        script.stopFailsWith = 0;
        awaitTask(sync->sync());
        QCOMPARE(calls(), (QStringList{"start", "stop", "stop", "screenshots:a_shot_1.png"}));
        QVERIFY(store->loadAll().isEmpty());
        QVERIFY(QDir(shots->path()).entryList(QDir::Files).isEmpty());
    }

    void secondSyncWhileRunningReturnsAtOnce() {
        put(session("a", 1, 0));
        auto first = sync->sync();
        QVERIFY(sync->isSyncing());
        QSignalSpy changed(sync, &SyncManager::changed);
        awaitTask(sync->sync()); // returns at once, without a notification of its own
        QVERIFY(sync->isSyncing());
        awaitTask(std::move(first));
        QCOMPARE(calls().count("start"), 1);
    }
};

QTEST_GUILESS_MAIN(TestSyncManager)
#include "tst_sync_manager.moc"
