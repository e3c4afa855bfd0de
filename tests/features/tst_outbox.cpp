// The outbox as the sender uses it: every kind of entry notes its failed tries in one record shape,
// entries of earlier builds still read, an ended recording wakes the sender, and files go only
// once the server has them.

#include "core/api/tracking_api/tracking_api.h"
#include "features/sync/outbox.h"
#include "features/sync/sync_manager.h"
#include "services/offline_session_store.h"

#include "endpoint_server_fixture.h"
#include "standalone_sync.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace velmora;
using namespace std::chrono_literals;
using Response = TestHttpServer::Response;

class TestOutbox : public QObject {
    Q_OBJECT

    std::unique_ptr<EndpointServerFixture> fx;
    std::unique_ptr<TrackingApiImpl> tracking;
    std::unique_ptr<StandaloneSync> standalone;
    // The endpoint ("pause", "screenshots", "activities", ...) that fails, and with what status.
    QByteArray failing;
    int failWith = 0;

    Outbox &outbox() { return standalone->outbox; }
    SyncManager &sender() { return *standalone->sync; }

    QString newShot(const QString &name) {
        const QString path = fx->dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("\x89PNG image");
        return path;
    }

    OfflineScreenshot shot(const QString &name) {
        OfflineScreenshot s;
        s.filePath = newShot(name);
        s.capturedAt = fx->clock.now().toLocal();
        return s;
    }

    ActivitySample sample() {
        ActivitySample s;
        s.windowStart = fx->clock.now();
        s.windowEnd = fx->clock.now() + 10s;
        s.keyboardStrokes = 7;
        return s;
    }

    OfflineSession recording(const QString &id, const QString &status) {
        OfflineSession s;
        s.localId = id;
        s.projectId = "p1";
        s.startedAt = fx->clock.now().toLocal() - 1h;
        s.endedAt = fx->clock.now().toLocal();
        s.status = status;
        s.screenshots.append(shot(id + "_1.png"));
        s.activities.append(sample());
        return s;
    }

    QStringList calls() const {
        QStringList out;
        for (const auto &r : fx->server.received())
            out << QString::fromUtf8(r.path()).section('/', -1);
        return out;
    }

    // The delivery record of the one entry of the kind the row is about.
    DeliveryState stateOf(const QString &kind) {
        if (kind == "pause")
            return outbox().calls().value(0).delivery;
        const QList<OfflineSession> sessions = outbox().sessions();
        if (sessions.isEmpty())
            return {};
        if (kind == "screenshot")
            return sessions.first().screenshots.value(0).delivery;
        return sessions.first().activityDelivery;
    }

    // Hands over the row's entry, as the tracker and the capture loop do.
    void handOver(const QString &kind) {
        if (kind == "pause") {
            awaitTask(sender().sendCall(LifecycleCall::pause, QStringLiteral("tl-1")));
            return;
        }
        LiveUploads::Item item{.timeLogId = "tl-1",
                               .projectId = "p1",
                               .screenshot = std::nullopt,
                               .sample = sample(),
                               .account = std::nullopt};
        if (kind == "screenshot")
            item.screenshot = shot("live.png");
        sender().handOver(item);
        QTRY_COMPARE(sender().pendingUploads(), 0);
    }

private slots:
    void init() {
        fx = std::make_unique<EndpointServerFixture>();
        QVERIFY(fx->start());
        tracking = std::make_unique<TrackingApiImpl>(*fx->api);
        standalone = std::make_unique<StandaloneSync>(*tracking, *fx);
        failing.clear();
        failWith = 0;
        fx->server.setHandler([this](const TestHttpServer::Request &request) {
            const QByteArray path = request.path();
            if (!failing.isEmpty() && path.endsWith("/" + failing))
                return EndpointServerFixture::answer(failWith, "{\"success\":false,\"message\":\"no\"}");
            if (path.endsWith("/start"))
                return EndpointServerFixture::answer(
                    200, "{\"success\":true,\"data\":{\"timeLog\":{\"id\":\"tl-rec\"}}}");
            return EndpointServerFixture::answer(200, "{\"success\":true}");
        });
    }

    void cleanup() {
        standalone.reset();
        tracking.reset();
        fx.reset();
    }

    // A timer call, a live image and a live sample that fail are kept with their failed tries
    // counted, what failed and when, in the same record; each later try adds to it, and once the
    // server takes them nothing of them is left.
    void failedTriesAreNotedOnEveryKindOfEntry_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("endpoint");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("timer call, busy server") << "pause" << QByteArray("pause") << 503 << "retryable";
        QTest::newRow("image, busy server")
            << "screenshot" << QByteArray("screenshots") << 503 << "retryable";
        QTest::newRow("image, refused")
            << "screenshot" << QByteArray("screenshots") << 409 << "refused for good";
        QTest::newRow("sample, busy server") << "activity" << QByteArray("activities") << 503 << "retryable";
        QTest::newRow("sample, refused")
            << "activity" << QByteArray("activities") << 409 << "refused for good";
    }

    void failedTriesAreNotedOnEveryKindOfEntry() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, endpoint);
        QFETCH(int, status);
        QFETCH(QString, failure);
        failing = endpoint;
        failWith = status;

        handOver(kind);
        const DeliveryState first = stateOf(kind);
        QCOMPARE(first.attempts, 1);
        QCOMPARE(first.lastFailure, failure);
        QCOMPARE(first.lastFailureAt, fx->clock.now().toLocal());

        fx->clock.advance(1min);
        awaitTask(sender().deliver());
        const DeliveryState second = stateOf(kind);
        QCOMPARE(second.attempts, 2);
        QCOMPARE(second.lastFailureAt, fx->clock.now().toLocal());

        failing.clear();
        awaitTask(sender().deliver());
        QVERIFY(outbox().calls().isEmpty());
        QVERIFY(outbox().sessions().isEmpty());
        QVERIFY(outbox().setAsideItems().isEmpty());
        QVERIFY(!sender().isRetryScheduled());
    }

    // What a build before the delivery record wrote is read as it was, and an entry without a
    // failed try is still written without one.
    void entriesOfEarlierBuildsRead() {
        const QString older = QStringLiteral(
            "[{\"call\":\"pause\",\"timeLogId\":\"tl-1\",\"madeAt\":\"2026-12-17T09:00:00.000Z\","
            "\"account\":\"u1\"},{\"call\":\"submit\",\"timeLogId\":null,\"madeAt\":\"\"},"
            "{\"call\":\"teleport\",\"timeLogId\":\"tl-1\",\"madeAt\":\"\"}]");
        awaitTask(fx->storage.setString(QString::fromLatin1(Outbox::callsKey), older));
        const QList<OutboxCall> read = outbox().calls();
        QCOMPARE(read.size(), 2); // a call this build does not know is skipped
        QCOMPARE(read.at(0).call, LifecycleCall::pause);
        QCOMPARE(read.at(0).account, QString("u1"));
        QVERIFY(!read.at(0).delivery.hasFailed());
        QCOMPARE(read.at(1).call, LifecycleCall::submit);
        QVERIFY(!read.at(1).timeLogId);

        awaitTask(outbox().saveCalls(read));
        const QString written = *fx->storage.getString(QString::fromLatin1(Outbox::callsKey));
        QVERIFY(!written.contains("delivery"));

        QList<OutboxCall> failed = read;
        failed[0].delivery.noteFailure("no response", fx->clock.now());
        awaitTask(outbox().saveCalls(failed));
        QCOMPARE(outbox().calls(), failed);

        // A screenshot and a batch without a failed try keep the stored form they always had.
        OfflineSession session = recording("local_1", OfflineSessionStatus::pendingSync);
        const nlohmann::ordered_json plain = session.toJson();
        QVERIFY(!plain.contains("activityDelivery"));
        QVERIFY(!plain["screenshots"][0].contains("delivery"));
        session.screenshots[0].delivery.noteFailure("retryable", fx->clock.now());
        session.activityDelivery.noteFailure("refused for good", fx->clock.now());
        QCOMPARE(OfflineSession::fromJson(session.toJson(), fx->clock), session);
    }

    // New work wakes the sender: a recording that has just ended goes up with nobody asking;
    // one still recording, or written back while it is delivered, does not wake it.
    void anEndedRecordingWakesTheSender_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("storedPendingBefore");
        QTest::addColumn<bool>("wakes");
        QTest::newRow("ended") << QString(OfflineSessionStatus::pendingSync) << false << true;
        QTest::newRow("still recording") << QString(OfflineSessionStatus::recording) << false << false;
        QTest::newRow("written back while pending")
            << QString(OfflineSessionStatus::pendingSync) << true << false;
    }

    void anEndedRecordingWakesTheSender() {
        QFETCH(QString, status);
        QFETCH(bool, storedPendingBefore);
        QFETCH(bool, wakes);
        const OfflineSession session = recording("local_1", status);
        if (storedPendingBefore)
            awaitTask(OfflineSessionStore(fx->storage, fx->clock).upsert(session));
        QSignalSpy added(&outbox(), &Outbox::added);
        awaitTask(outbox().record(session));
        QCOMPARE(added.size(), wakes ? 1 : 0);
        if (!wakes) {
            QVERIFY(!sender().isCatchingUp());
            QVERIFY(calls().isEmpty());
            return;
        }
        QTRY_VERIFY(outbox().sessions().isEmpty());
        QTRY_VERIFY(!sender().isCatchingUp());
        QCOMPARE(calls().count("start"), 1);
        QCOMPARE(calls().count("screenshots"), 1);
        QCOMPARE(calls().count("activities"), 1);
        QCOMPARE(calls().count("stop"), 1);
        QVERIFY(!QFile::exists(session.screenshots[0].filePath));
    }

    // A record the server has in full goes with its files, but not with the file of an image set
    // aside from it; discarding a record removes its files too.
    void filesGoOnlyWithWhatNeedsThem() {
        OfflineSession session = recording("kept_tl-1", OfflineSessionStatus::pendingSync);
        SetAsideItem aside;
        aside.item = SetAsideItem::screenshotItem;
        aside.timeLogId = "tl-1";
        aside.localId = session.localId;
        aside.screenshot = shot("aside.png");
        awaitTask(outbox().setAside(aside));
        awaitTask(OfflineSessionStore(fx->storage, fx->clock).upsert(session));
        QVERIFY(outbox().filesInUse().contains(session.screenshots[0].filePath));

        const std::function<bool(const OfflineSession &)> notYet = [](const OfflineSession &) {
            return false;
        };
        QVERIFY(!awaitTask(outbox().delivered(session.localId, notYet)));
        QVERIFY(QFile::exists(session.screenshots[0].filePath));
        const std::function<bool(const OfflineSession &)> all = [](const OfflineSession &) {
            return true;
        };
        QVERIFY(awaitTask(outbox().delivered(session.localId, all)));
        QVERIFY(!QFile::exists(session.screenshots[0].filePath));
        QVERIFY(QFile::exists(aside.screenshot->filePath));
        QVERIFY(outbox().sessions().isEmpty());

        const OfflineSession other = recording("local_2", OfflineSessionStatus::pendingSync);
        awaitTask(OfflineSessionStore(fx->storage, fx->clock).upsert(other));
        awaitTask(outbox().discard(other.localId));
        QVERIFY(outbox().sessions().isEmpty());
        QVERIFY(!QFile::exists(other.screenshots[0].filePath));
    }
};

QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
