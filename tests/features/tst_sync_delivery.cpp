// Delivery of stored work against a server that falters: kept uploads of online sessions,
// refusals for good, activity batches, answers that cannot be read and servers that hang. Real
// files, a real ApiClient and a real HTTP server on loopback.

#include "core/api/tracking_api/tracking_api.h"
#include "features/sync/sync_manager.h"
#include "services/offline_session_store.h"

#include "endpoint_server_fixture.h"
#include "log_capture.h"
#include "multipart_parts.h"
#include "standalone_sync.h"
#include "unanswering_server.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

using namespace velmora;
using Response = TestHttpServer::Response;
using Request = TestHttpServer::Request;
using json = nlohmann::ordered_json;

namespace {
Response ok() {
    Response r;
    r.body = R"({"success":true})";
    return r;
}

Response status(int code, const QByteArray &message = "Try later") {
    Response r;
    r.status = code;
    r.body = "{\"success\":false,\"message\":\"" + message + "\"}";
    return r;
}

Response dropped() {
    Response r;
    r.drop = true;
    return r;
}

// The keyboard counts of the samples in an activity submission: each sample's identity here.
QList<qint64> sampleKeys(const QByteArray &body) {
    QList<qint64> keys;
    const json document = json::parse(body.toStdString(), nullptr, false);
    if (document.is_object() && document.contains("activities"))
        for (const json &sample : document["activities"])
            keys << sample["keyboardStrokes"].get<qint64>();
    return keys;
}

} // namespace

class TestSyncDelivery : public QObject {
    Q_OBJECT

    std::unique_ptr<EndpointServerFixture> fx;
    std::unique_ptr<QTemporaryDir> shots;
    std::unique_ptr<TrackingApiImpl> tracking;
    std::unique_ptr<OfflineSessionStore> store;
    std::unique_ptr<StandaloneSync> standalone;
    SyncManager *sync = nullptr;
    std::unique_ptr<LogCapture> log;
    // How the server answers one request; ok() when it returns nothing.
    std::function<std::optional<Response>(const Request &)> behaviour;
    // What the server took: screenshot file names and sample keys, in the order accepted.
    QList<QByteArray> acceptedShots;
    QList<qint64> acceptedSamples;

    QStringList calls() const {
        QStringList out;
        for (const auto &r : fx->server.received()) {
            QString path = QString::fromUtf8(r.path()).section('/', -1);
            if (path == "screenshots")
                path += ":" + QString::fromUtf8(fileNameOf(r.body));
            if (path == "activities")
                path += ":" + QString::number(sampleKeys(r.body).size());
            out << path;
        }
        return out;
    }

    int callsTo(const QString &path) const { return int(calls().count(path)); }

    QStringList filesLeft() const {
        QStringList names = QDir(shots->path()).entryList(QDir::Files);
        names.sort();
        return names;
    }

    OfflineScreenshot file(const QString &name, int minute) {
        OfflineScreenshot shot;
        shot.filePath = shots->filePath(name);
        shot.capturedAt = fx->clock.now() + std::chrono::minutes(minute);
        shot.activeApp = "Editor";
        QFile f(shot.filePath);
        f.open(QIODevice::WriteOnly);
        f.write("\x89PNG image " + name.toUtf8());
        return shot;
    }

    static ActivitySample sample(qint64 keys, const DateTime &at) {
        ActivitySample s;
        s.windowStart = at;
        s.windowEnd = at + std::chrono::minutes(1);
        s.keyboardStrokes = keys;
        return s;
    }

    OfflineSession record(const QString &id, bool kept, int screenshots, int activities) {
        OfflineSession s;
        s.localId = id;
        s.projectId = "p-1";
        s.startedAt = fx->clock.now();
        s.status = OfflineSessionStatus::pendingSync;
        if (kept) {
            s.kind = QString(OfflineSessionKind::keptUploads);
            s.serverTimeLogId = "tl-live";
        }
        for (int i = 1; i <= screenshots; ++i)
            s.screenshots.append(file(QString("%1_%2.png").arg(id).arg(i, 2, 10, QChar('0')), i));
        for (int i = 0; i < activities; ++i)
            s.activities.append(sample(i, fx->clock.now()));
        return s;
    }

    std::optional<OfflineSession> stored(const QString &id) const {
        for (const auto &s : store->loadAll())
            if (s.localId == id)
                return s;
        return std::nullopt;
    }

    // Runs the sync until nothing is pending (at most `limit` runs); gives the number of runs.
    // The run of syncUntilDelivered() under way, from 1.
    int currentRun = 0;

    int syncUntilDelivered(int limit) {
        int runs = 0;
        while (store->hasPending() && runs < limit) {
            currentRun = ++runs;
            awaitTask(sync->sync());
        }
        return runs;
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
        behaviour = nullptr;
        acceptedShots.clear();
        acceptedSamples.clear();
        fx->server.setHandler([this](const Request &request) {
            std::optional<Response> answer = behaviour ? behaviour(request) : std::nullopt;
            const QByteArray path = request.path();
            if (!answer) {
                if (path.endsWith("/start"))
                    return EndpointServerFixture::answer(
                        200, R"({"success":true,"data":{"timeLog":{"id":"tl-new"}}})");
                answer = ok();
            }
            // Taken: a 200 with the envelope, sent in full and at once.
            if (answer->status == 200 && !answer->drop && answer->cutBodyAfter < 0 &&
                answer->body.startsWith('{')) {
                if (path.endsWith("/screenshots"))
                    acceptedShots << fileNameOf(request.body);
                if (path.endsWith("/activities"))
                    acceptedSamples << sampleKeys(request.body);
            }
            return *answer;
        });
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        behaviour = nullptr;
        log.reset();
        sync = nullptr;
        standalone.reset();
        store.reset();
        tracking.reset();
        shots.reset();
        fx.reset();
    }

    void keptUploadsNeitherStartNorStop() {
        const OfflineSession kept = record("kept_tl-live", true, 2, 3);
        awaitTask(store->upsert(kept));
        awaitTask(sync->sync());
        // Only the items: the time log is the user's running timer.
        QCOMPARE(calls(), (QStringList{"screenshots:kept_tl-live_01.png", "screenshots:kept_tl-live_02.png",
                                       "activities:3"}));
        for (const auto &r : fx->server.received()) {
            if (r.path().endsWith("/screenshots"))
                QCOMPARE(fieldOf(r.body, "timeLogId"), QByteArray("tl-live"));
            else
                QCOMPARE(json::parse(r.body.toStdString())["timeLogId"].get<std::string>(),
                         std::string("tl-live"));
        }
        QVERIFY(store->loadAll().isEmpty());
        QVERIFY(filesLeft().isEmpty());
    }

    void keptRecordWithoutTimeLogIsKept() {
        OfflineSession kept = record("kept_x", true, 1, 0);
        kept.serverTimeLogId.reset();
        awaitTask(store->upsert(kept));
        awaitTask(sync->sync());
        QCOMPARE(fx->server.receivedCount(), 0);
        QCOMPARE(stored("kept_x")->status, QString(OfflineSessionStatus::pendingSync));
        QCOMPARE(filesLeft().size(), 1);
    }

    void flakyServerDeliversEverythingInOrder() {
        // A third of the uploads fail at first: 503 and 500 answers, and connections dropped
        // before the answer (for the whole of a run, so the client's own retry and Qt's resend
        // of a request whose connection closed fail too). The second activity batch meets a 503
        // once.
        const std::map<QByteArray, std::map<int, Response>> failures{
            {"kept_tl-live_02.png", {{1, status(503)}, {2, status(503)}}},
            {"kept_tl-live_04.png", {{3, dropped()}}},
            {"kept_tl-live_05.png", {{4, status(500, "Storage full")}}},
            {"kept_tl-live_07.png", {{5, status(503)}, {6, dropped()}}},
        };
        std::map<QByteArray, int> seen;
        int batches = 0;
        behaviour = [&](const Request &request) -> std::optional<Response> {
            if (request.path().endsWith("/activities") && ++batches == 2)
                return status(503);
            if (!request.path().endsWith("/screenshots"))
                return std::nullopt;
            const QByteArray name = fileNameOf(request.body);
            ++seen[name];
            const auto it = failures.find(name);
            if (it != failures.end() && it->second.count(currentRun))
                return it->second.at(currentRun);
            return std::nullopt;
        };
        awaitTask(store->upsert(record("kept_tl-live", true, 10, 1200)));

        const int runs = syncUntilDelivered(20);
        QVERIFY2(!store->hasPending(), "everything should be delivered");
        // One run per failure that ends an attempt (02 twice, 04, 05, 07 twice, the batch once),
        // and the last one that delivers the rest.
        QCOMPARE(runs, 8);

        QList<QByteArray> expected;
        for (int i = 1; i <= 10; ++i)
            expected << QString("kept_tl-live_%1.png").arg(i, 2, 10, QChar('0')).toUtf8();
        QCOMPARE(acceptedShots, expected); // in capture order, each once
        // A file the server answered with a status was sent again only after that answer: the
        // number of sends is the number of scripted failures plus the one accepted.
        QCOMPARE(seen["kept_tl-live_02.png"], 3);
        QCOMPARE(seen["kept_tl-live_05.png"], 2);
        // A dropped connection is tried again by the client, and each try may be resent by Qt.
        QVERIFY(seen["kept_tl-live_04.png"] >= 3 && seen["kept_tl-live_04.png"] <= 5);
        QVERIFY(seen["kept_tl-live_07.png"] >= 4 && seen["kept_tl-live_07.png"] <= 6);
        QCOMPARE(seen["kept_tl-live_01.png"], 1);
        QCOMPARE(seen["kept_tl-live_10.png"], 1);

        // Samples in batches of at most 500; the failed batch resumed where it stopped.
        QList<qint64> all;
        for (qint64 i = 0; i < 1200; ++i)
            all << i;
        QCOMPARE(acceptedSamples, all);
        QStringList activityCalls = calls().filter("activities");
        QCOMPARE(activityCalls,
                 (QStringList{"activities:500", "activities:500", "activities:500", "activities:200"}));
        QVERIFY(callsTo("start") == 0 && callsTo("stop") == 0);
        QVERIFY(filesLeft().isEmpty());
        QVERIFY(store->loadAll().isEmpty());
    }

    void refusedScreenshotIsSetAside_data() {
        QTest::addColumn<bool>("kept");
        QTest::newRow("session recorded offline") << false;
        QTest::newRow("kept uploads") << true;
    }

    void refusedScreenshotIsSetAside() {
        QFETCH(bool, kept);
        const QString id = kept ? "kept_tl-live" : "local_1";
        const QByteArray refused = (id + "_02.png").toUtf8();
        behaviour = [&](const Request &request) -> std::optional<Response> {
            if (request.path().endsWith("/screenshots") && fileNameOf(request.body) == refused)
                return status(422, "Unsupported image");
            return std::nullopt;
        };
        awaitTask(store->upsert(record(id, kept, 4, 2)));
        const QString refusedPath = shots->filePath(QString::fromUtf8(refused));

        // First run: the refused one is counted and skipped; the rest goes on.
        awaitTask(sync->sync());
        QCOMPARE(acceptedShots, (QList<QByteArray>{(id + "_01.png").toUtf8(), (id + "_03.png").toUtf8(),
                                                   (id + "_04.png").toUtf8()}));
        QCOMPARE(acceptedSamples, (QList<qint64>{0, 1}));
        auto left = stored(id);
        QVERIFY(left);
        QCOMPARE(left->status, QString(OfflineSessionStatus::pendingSync));
        QCOMPARE(left->screenshots.at(1).refusals, 1);
        // A recording's time log is closed at its end before its work goes up, and only once;
        // kept uploads never stop the user's time log.
        QCOMPARE(callsTo("stop"), kept ? 0 : 1);

        // Second run: only the refused one is tried; third run: set aside, and the session ends.
        const int before = fx->server.receivedCount();
        awaitTask(sync->sync());
        QCOMPARE(calls().mid(before), QStringList{"screenshots:" + QString::fromUtf8(refused)});
        QCOMPARE(stored(id)->screenshots.at(1).refusals, 2);
        awaitTask(sync->sync());
        QCOMPARE(callsTo("screenshots:" + QString::fromUtf8(refused)), 3);
        QVERIFY(store->loadAll().isEmpty());
        QCOMPARE(callsTo("start"), kept ? 0 : 1);
        QCOMPARE(callsTo("stop"), kept ? 0 : 1);
        QCOMPARE(log->count("screenshot set aside after 3 refusals"), 1);

        // Kept, with its file, and still needed as far as the purge is concerned.
        const auto items = store->setAsideItems();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).item, QString(SetAsideItem::screenshotItem));
        QCOMPARE(items.at(0).timeLogId, kept ? QString("tl-live") : QString("tl-new"));
        QCOMPARE(items.at(0).screenshot->filePath, refusedPath);
        QCOMPARE(items.at(0).status, 422);
        QCOMPARE(items.at(0).reason, QString("Unsupported image"));
        QCOMPARE(filesLeft(), QStringList{QString::fromUtf8(refused)});
        QVERIFY(store->filesInUse().contains(refusedPath));

        // Nothing more is sent for it.
        const int after = fx->server.receivedCount();
        awaitTask(sync->sync());
        QCOMPARE(fx->server.receivedCount(), after);
    }

    void refusedActivityBatchIsSetAside() {
        int batchTwoTries = 0;
        behaviour = [&](const Request &request) -> std::optional<Response> {
            if (request.path().endsWith("/activities") && sampleKeys(request.body).value(0) == 500) {
                ++batchTwoTries;
                return status(400, "Invalid samples");
            }
            return std::nullopt;
        };
        awaitTask(store->upsert(record("local_1", false, 0, 1100)));
        awaitTask(sync->sync());
        QCOMPARE(stored("local_1")->activitiesAccepted, 500);
        QCOMPARE(stored("local_1")->activityRefusals, 1);
        awaitTask(sync->sync());
        awaitTask(sync->sync());
        QVERIFY(store->loadAll().isEmpty());
        QCOMPARE(batchTwoTries, 3);
        // The first batch went once, the third after the second was set aside.
        QCOMPARE(calls(), (QStringList{"start", "stop", "activities:500", "activities:500", "activities:500",
                                       "activities:500", "activities:100"}));
        QList<qint64> expected;
        for (qint64 i = 0; i < 500; ++i)
            expected << i;
        for (qint64 i = 1000; i < 1100; ++i)
            expected << i;
        QCOMPARE(acceptedSamples, expected);
        const auto items = store->setAsideItems();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).item, QString(SetAsideItem::activitiesItem));
        QCOMPARE(items.at(0).activities.size(), 500);
        QCOMPARE(items.at(0).activities.at(0).keyboardStrokes, 500);
        QCOMPARE(items.at(0).timeLogId, QString("tl-new"));
    }

    void answersThatCannotBeUsed_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("requests"); // screenshot uploads sent in the one run
        QTest::newRow("garbage") << "garbage" << 1;
        QTest::newRow("empty body") << "empty" << 1;
        QTest::newRow("not the envelope") << "array" << 1;
        QTest::newRow("answer cut off") << "cut" << 2;
        QTest::newRow("no answer") << "silent" << 0;
        QTest::newRow("upload stalls half way") << "stall" << 0;
    }

    void answersThatCannotBeUsed() {
        QFETCH(QString, answer);
        QFETCH(int, requests);
        behaviour = [answer](const Request &request) -> std::optional<Response> {
            if (!request.path().endsWith("/screenshots"))
                return std::nullopt;
            Response r = ok();
            if (answer == "garbage")
                r.body = "\xff\xfe<html>";
            else if (answer == "empty")
                r.body = "";
            else if (answer == "array")
                r.body = "[1,2,3]";
            else if (answer == "cut")
                r.cutBodyAfter = 3;
            return r;
        };
        // A server that does not answer, or stops taking the upload part way.
        UnansweringServer dead(answer == "stall" ? UnansweringServer::Mode::Stall
                                                 : UnansweringServer::Mode::Swallow);
        const bool unanswered = answer == "silent" || answer == "stall";
        if (unanswered) {
            QVERIFY(dead.listen());
            standalone.reset();
            // The silence ends at the client's time-out, twice (the try and its retry).
            fx->useClientTimeout(std::chrono::milliseconds(400));
            tracking = std::make_unique<TrackingApiImpl>(*fx->api, dead.url());
            standalone = std::make_unique<StandaloneSync>(*tracking, *fx);
            sync = standalone->sync.get();
        }
        OfflineSession kept = record("kept_tl-live", true, 2, 1);
        if (answer == "stall") {
            // Far more than the loopback buffers hold.
            QFile big(kept.screenshots[0].filePath);
            QVERIFY(big.open(QIODevice::ReadWrite));
            QVERIFY(big.resize(64 * 1024 * 1024));
        }
        awaitTask(store->upsert(kept));

        QSignalSpy changed(sync, &SyncManager::changed);
        awaitTask(sync->sync());
        // One clean failure: the attempt ends at the first screenshot, which stays.
        QCOMPARE(callsTo("screenshots:kept_tl-live_01.png"), requests);
        if (unanswered)
            QCOMPARE(dead.connections(), 2); // the try and the client's one retry
        QCOMPARE(callsTo("screenshots:kept_tl-live_02.png"), 0);
        QVERIFY(!sync->isSyncing());
        QVERIFY(changed.size() < 10);
        const auto left = stored("kept_tl-live");
        QVERIFY(left);
        QCOMPARE(left->status, QString(OfflineSessionStatus::pendingSync));
        QCOMPARE(left->uploadedCount(), 0);
        QCOMPARE(left->screenshots.at(0).refusals, 0); // not a refusal: tried again next run
        QCOMPARE(filesLeft().size(), 2);
        QVERIFY(store->setAsideItems().isEmpty());
        QCOMPARE(log->count("SyncManager: offline screenshot upload failed: "), 1);

        // The server mends: the next run delivers all of it.
        behaviour = nullptr;
        if (unanswered) {
            tracking = std::make_unique<TrackingApiImpl>(*fx->api);
            standalone.reset();
            standalone = std::make_unique<StandaloneSync>(*tracking, *fx);
            sync = standalone->sync.get();
        }
        awaitTask(sync->sync());
        QVERIFY(store->loadAll().isEmpty());
        QVERIFY(filesLeft().isEmpty());
        QCOMPARE(acceptedShots.size(), 2);
    }

    void itemsKeptDuringARunAreNotLost() {
        awaitTask(store->upsert(record("kept_tl-live", true, 2, 0)));
        std::optional<QCoro::Task<>> keeping;
        behaviour = [&](const Request &request) -> std::optional<Response> {
            // While the first upload is under way the tracker keeps one more.
            if (!keeping && request.path().endsWith("/screenshots"))
                keeping.emplace(store->keepScreenshot("tl-live", "p-1", file("late.png", 9)));
            return std::nullopt;
        };
        awaitTask(sync->sync());
        awaitTask(std::move(*keeping));
        const auto left = stored("kept_tl-live");
        QVERIFY(left);
        QCOMPARE(left->screenshots.size(), 3);
        QCOMPARE(left->uploadedCount(), 2);
        QCOMPARE(left->status, QString(OfflineSessionStatus::pendingSync));
        QCOMPARE(filesLeft(), (QStringList{"kept_tl-live_01.png", "kept_tl-live_02.png", "late.png"}));

        awaitTask(sync->sync());
        QCOMPARE(acceptedShots,
                 (QList<QByteArray>{"kept_tl-live_01.png", "kept_tl-live_02.png", "late.png"}));
        QVERIFY(store->loadAll().isEmpty());
        QVERIFY(filesLeft().isEmpty());
    }

    void recordOfAnUnknownKindIsLeftAlone() {
        OfflineSession future = record("local_future", false, 1, 1);
        future.kind = "sharedScreen";
        awaitTask(store->upsert(future));
        QSignalSpy changed(sync, &SyncManager::changed);
        awaitTask(sync->sync());
        QCOMPARE(changed.size(), 0); // nothing this build can deliver: no run at all
        QCOMPARE(fx->server.receivedCount(), 0);

        awaitTask(store->upsert(record("local_1", false, 0, 0)));
        awaitTask(sync->sync());
        QCOMPARE(calls(), (QStringList{"start", "stop"}));
        const auto sessions = store->loadAll();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.at(0), future);
        QCOMPARE(filesLeft(), QStringList{"local_future_01.png"});
    }
};

QTEST_GUILESS_MAIN(TestSyncDelivery)
#include "tst_sync_delivery.moc"
