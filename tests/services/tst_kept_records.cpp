// The stored side of delivery: kept-uploads records beside offline sessions, the keys that
// count refusals and accepted samples, the set-aside list, and the files the purge must keep.

#include "platform/messenger.h"
#include "services/offline_session_store.h"
#include "services/screenshot_service.h"

#include "endpoint_server_fixture.h"
#include "log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <nlohmann/json.hpp>

using namespace velmora;
using json = nlohmann::ordered_json;

namespace {
constexpr qint64 baseMicros = 1714548600000000;

DateTime local(qint64 micros) {
    return DateTime::fromMicrosecondsSinceEpoch(micros, false);
}

OfflineScreenshot shot(const QString &path, qint64 minute = 0) {
    OfflineScreenshot s;
    s.filePath = path;
    s.capturedAt = local(baseMicros + minute * 60 * qint64(1000000));
    s.activeApp = "Editor";
    return s;
}

ActivitySample sample(std::int64_t keys) {
    ActivitySample s;
    s.windowStart = DateTime::fromMicrosecondsSinceEpoch(baseMicros, true);
    s.windowEnd = DateTime::fromMicrosecondsSinceEpoch(baseMicros + 600 * qint64(1000000), true);
    s.keyboardStrokes = keys;
    return s;
}

OfflineSession offline(const QString &localId, const QList<OfflineScreenshot> &shots) {
    OfflineSession s;
    s.localId = localId;
    s.projectId = "p-1";
    s.startedAt = local(baseMicros);
    s.status = OfflineSessionStatus::pendingSync;
    s.screenshots = shots;
    return s;
}

QStringList paths(const QList<OfflineScreenshot> &shots) {
    QStringList out;
    for (const auto &s : shots)
        out << s.filePath;
    return out;
}
} // namespace

class TestKeptRecords : public QObject {
    Q_OBJECT

    // The preferences and a fake clock (its server is not used).
    std::unique_ptr<EndpointServerFixture> fx;
    StorageService *storage = nullptr;
    FakeClock *clock = nullptr;
    std::unique_ptr<OfflineSessionStore> store;

    // A new store, which knows nothing but the stored text, as in the next run.
    void reopen() { store = std::make_unique<OfflineSessionStore>(*storage, *clock); }

    QString sessionsText() const { return storage->getString(OfflineSessionStore::storageKey).value_or(""); }

private slots:
    void init() {
        fx = std::make_unique<EndpointServerFixture>();
        QVERIFY(fx->start());
        storage = &fx->storage;
        clock = &fx->clock;
        clock->set(local(baseMicros));
        reopen();
    }

    void cleanup() {
        store.reset();
        fx.reset();
    }

    void newKeysRoundTrip_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("activityRefusals");
        QTest::addColumn<int>("batch");
        QTest::addColumn<int>("pauses"); // the last one not resumed; one call of them sent
        QTest::addColumn<QStringList>("extraKeys");
        QTest::newRow("a session recorded offline, as before")
            << QString() << 0 << 0 << 0 << 0 << 0 << QStringList();
        QTest::newRow("kept uploads") << "keptUploads" << 0 << 0 << 0 << 0 << 0 << QStringList{"kind"};
        QTest::newRow("a newer build's kind")
            << "sharedScreen" << 0 << 0 << 0 << 0 << 0 << QStringList{"kind"};
        QTest::newRow("progress and refusals")
            << QString() << 2 << 500 << 1 << 0 << 0 << QStringList{"activitiesAccepted", "activityRefusals"};
        QTest::newRow("a batch that got no final answer")
            << QString() << 0 << 500 << 0 << 3 << 0 << QStringList{"activitiesAccepted", "activityBatch"};
        QTest::newRow("pauses of a recording")
            << QString() << 0 << 0 << 0 << 0 << 2 << QStringList{"pauses", "pauseCallsSent"};
    }

    void newKeysRoundTrip() {
        QFETCH(QString, kind);
        QFETCH(int, refusals);
        QFETCH(int, accepted);
        QFETCH(int, activityRefusals);
        QFETCH(int, batch);
        QFETCH(int, pauses);
        QFETCH(QStringList, extraKeys);
        OfflineSession s = offline("local_1", {shot("/s/a.png")});
        if (!kind.isNull())
            s.kind = kind;
        s.screenshots[0].refusals = refusals;
        s.activitiesAccepted = accepted;
        s.activityRefusals = activityRefusals;
        s.activityBatch = batch;
        for (int i = 0; i < pauses; ++i) {
            OfflinePause pause{.pausedAt = clock->now() + std::chrono::minutes(i), .resumedAt = std::nullopt};
            if (i + 1 < pauses)
                pause.resumedAt = pause.pausedAt + std::chrono::seconds(30);
            s.pauses.append(pause);
        }
        s.pauseCallsSent = pauses > 0 ? 1 : 0;
        s.activities = {sample(1)};

        const json out = s.toJson();
        QStringList keys;
        for (auto it = out.begin(); it != out.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The keys of old come first and in their order; the new ones only when they hold
        // something.
        QCOMPARE(keys,
                 (QStringList{"localId", "projectId", "projectName", "startedAt", "endedAt", "elapsedSeconds",
                              "status", "serverTimeLogId", "screenshots", "activities", "activitiesSynced"} +
                  extraKeys));
        QCOMPARE(out["screenshots"][0].contains("refusals"), refusals != 0);

        // Through the store and a restart.
        awaitTask(store->upsert(s));
        reopen();
        const auto back = store->loadAll();
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.at(0), s);
        QCOMPARE(back.at(0).hasKnownKind(), kind.isNull() || kind == "keptUploads");
    }

    void oldRecordReadsAndWritesAsBefore() {
        // A record written before these keys existed.
        const QString old =
            R"([{"localId":"local_1","projectId":"p-1","projectName":null,"startedAt":"2024-05-01T09:30:00.000","endedAt":null,"elapsedSeconds":0,"status":"pendingSync","serverTimeLogId":"tl-1","screenshots":[{"filePath":"/s/a.png","capturedAt":"2024-05-01T09:31:00.000","activeApp":null,"timezone":null,"monitorIndex":0,"monitorCount":1,"uploaded":false}],"activities":[],"activitiesSynced":true}])";
        QVERIFY(awaitTask(storage->setString(OfflineSessionStore::storageKey, old)));
        const auto sessions = store->loadAll();
        QCOMPARE(sessions.size(), 1);
        QVERIFY(!sessions.at(0).kind);
        QVERIFY(!sessions.at(0).isKeptUploads());
        QCOMPARE(sessions.at(0).activitiesAccepted, 0);
        QCOMPARE(sessions.at(0).screenshots.at(0).refusals, 0);
        // Written back unchanged, byte for byte.
        awaitTask(store->upsert(sessions.at(0)));
        QCOMPARE(sessionsText(), old);
    }

    void unknownKindSurvivesOtherChanges() {
        OfflineSession future = offline("local_future", {shot("/s/f.png")});
        future.kind = "sharedScreen";
        awaitTask(store->upsert(future));
        awaitTask(store->upsert(offline("local_2", {})));
        awaitTask(store->finalizeStaleRecordings());
        awaitTask(store->remove("local_2"));
        reopen();
        const auto sessions = store->loadAll();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.at(0).kind, std::optional<QString>("sharedScreen"));
        QCOMPARE(sessions.at(0), future);
    }

    void keptItemsGoToTheirTimeLog() {
        QVERIFY(!store->hasKeptUploads("tl-1"));
        awaitTask(store->keepScreenshot("tl-1", "p-1", shot("/s/1.png", 1)));
        QVERIFY(store->hasKeptUploads("tl-1"));
        QVERIFY(!store->hasKeptUploads("tl-2"));
        awaitTask(store->keepActivity("tl-1", "p-1", sample(10)));
        awaitTask(store->keepScreenshot("tl-2", "p-2", shot("/s/2.png", 2)));
        awaitTask(store->keepScreenshot("tl-1", "p-1", shot("/s/3.png", 3)));
        awaitTask(store->keepActivity("tl-1", "p-1", sample(11)));
        // An offline session that happens to be on the same time log is not mixed in.
        OfflineSession recorded = offline("local_9", {shot("/s/9.png")});
        recorded.serverTimeLogId = "tl-1";
        awaitTask(store->upsert(recorded));
        awaitTask(store->keepScreenshot("tl-1", "p-1", shot("/s/4.png", 4)));

        reopen();
        const auto sessions = store->loadAll();
        QCOMPARE(sessions.size(), 3);
        const OfflineSession &first = sessions.at(0);
        QVERIFY(first.isKeptUploads());
        QCOMPARE(first.serverTimeLogId, std::optional<QString>("tl-1"));
        QCOMPARE(first.projectId, QString("p-1"));
        QCOMPARE(first.status, QString(OfflineSessionStatus::pendingSync));
        QVERIFY(first.isPending());
        QCOMPARE(paths(first.screenshots), (QStringList{"/s/1.png", "/s/3.png", "/s/4.png"}));
        QCOMPARE(first.activities.size(), 2);
        QCOMPARE(first.activities.at(1).keyboardStrokes, 11);
        QVERIFY(sessions.at(1).isKeptUploads());
        QCOMPARE(sessions.at(1).serverTimeLogId, std::optional<QString>("tl-2"));
        QCOMPARE(paths(sessions.at(2).screenshots), QStringList{"/s/9.png"});
        QVERIFY(!sessions.at(2).kind);
    }

    void keptActivityReopensASyncedRecord() {
        awaitTask(store->keepActivity("tl-1", "p-1", sample(1)));
        const QString id = store->loadAll().at(0).localId;
        std::function<void(OfflineSession &)> synced = [](OfflineSession &s) {
            s.activitiesAccepted = 1;
            s.activitiesSynced = true;
        };
        QVERIFY(awaitTask(store->update(id, synced)));
        awaitTask(store->keepActivity("tl-1", "p-1", sample(2)));
        const OfflineSession record = store->loadAll().at(0);
        QVERIFY(!record.activitiesSynced);
        QCOMPARE(record.activitiesAccepted, 1);
        QCOMPARE(record.activities.size(), 2);
    }

    void updateKeepsWhatWasAddedMeanwhile() {
        awaitTask(store->keepScreenshot("tl-1", "p-1", shot("/s/1.png", 1)));
        const OfflineSession copy = store->loadAll().at(0); // what a sync attempt works on
        // The tracker keeps another one while the attempt uploads the first.
        awaitTask(store->keepScreenshot("tl-1", "p-1", shot("/s/2.png", 2)));
        std::function<void(OfflineSession &)> uploaded = [](OfflineSession &s) {
            s.screenshots[0].uploaded = true;
        };
        const auto after = awaitTask(store->update(copy.localId, uploaded));
        QVERIFY(after);
        QCOMPARE(after->screenshots.size(), 2);
        const OfflineSession stored = store->loadAll().at(0);
        QCOMPARE(paths(stored.screenshots), (QStringList{"/s/1.png", "/s/2.png"}));
        QVERIFY(stored.screenshots.at(0).uploaded);
        QVERIFY(!stored.screenshots.at(1).uploaded);

        // Taking the record out only when nothing is left: the second one is not uploaded.
        std::function<bool(const OfflineSession &)> allUploaded = [](const OfflineSession &s) {
            return s.uploadedCount() == s.screenshots.size();
        };
        QVERIFY(!awaitTask(store->takeIf(copy.localId, allUploaded)));
        QCOMPARE(store->loadAll().size(), 1);
        std::function<void(OfflineSession &)> second = [](OfflineSession &s) {
            s.screenshots[1].uploaded = true;
        };
        awaitTask(store->update(copy.localId, second));
        const auto taken = awaitTask(store->takeIf(copy.localId, allUploaded));
        QVERIFY(taken);
        QCOMPARE(taken->screenshots.size(), 2);
        QVERIFY(store->loadAll().isEmpty());

        // A record that is not there: nothing is changed and nothing written.
        const QString before = sessionsText();
        QVERIFY(!awaitTask(store->update("kept_none", uploaded)));
        QCOMPARE(sessionsText(), before);
    }

    void setAsideList() {
        SetAsideItem item;
        item.item = SetAsideItem::screenshotItem;
        item.timeLogId = "tl-1";
        item.localId = "local_1";
        item.projectId = "p-1";
        item.screenshot = shot("/s/refused.png", 1);
        item.screenshot->refusals = 3;
        item.reason = "File type not allowed";
        item.status = 415;
        awaitTask(store->setAside(item));
        awaitTask(store->setAside(item)); // the same file again: kept once
        clock->advance(std::chrono::minutes(1));
        SetAsideItem samples;
        samples.item = SetAsideItem::activitiesItem;
        samples.timeLogId = "tl-1";
        samples.activities = {sample(1), sample(2)};
        samples.reason = "Invalid activity";
        samples.status = 422;
        awaitTask(store->setAside(samples));

        const json stored = json::parse(storage->getString(OfflineSessionStore::setAsideKey)->toStdString());
        QCOMPARE(stored.size(), std::size_t(2));
        // Readable as it stands: the item, its time log and its file.
        QCOMPARE(stored[0]["item"].get<std::string>(), std::string("screenshot"));
        QCOMPARE(stored[0]["timeLogId"].get<std::string>(), std::string("tl-1"));
        QCOMPARE(stored[0]["filePath"].get<std::string>(), std::string("/s/refused.png"));

        reopen();
        const auto items = store->setAsideItems();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).screenshot->filePath, QString("/s/refused.png"));
        QCOMPARE(items.at(0).screenshot->refusals, 3);
        QCOMPARE(items.at(0).status, 415);
        QCOMPARE(items.at(0).reason, QString("File type not allowed"));
        QCOMPARE(items.at(0).setAsideAt.millisecondsSinceEpoch(), baseMicros / 1000);
        QCOMPARE(items.at(1).activities.size(), 2);
        QCOMPARE(items.at(1).activities.at(1), sample(2));
        QCOMPARE(items.at(1).setAsideAt.millisecondsSinceEpoch(), baseMicros / 1000 + 60000);
    }

    void unreadableSetAsideListIsKept() {
        const QString damaged = R"({"filePath":"/s/old.png", broken)";
        QVERIFY(awaitTask(storage->setString(OfflineSessionStore::setAsideKey, damaged)));
        SetAsideItem item;
        item.item = SetAsideItem::screenshotItem;
        item.screenshot = shot("/s/new.png");
        awaitTask(store->setAside(item));
        const json stored = json::parse(storage->getString(OfflineSessionStore::setAsideKey)->toStdString());
        QCOMPARE(stored.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(stored[0]["unreadable"].get<std::string>()), damaged);
        const QSet<QString> files = store->filesInUse();
        QVERIFY(files.contains("/s/old.png"));
        QVERIFY(files.contains("/s/new.png"));
    }

    void filesInUse() {
        OfflineSession done = offline("local_1", {shot("/s/uploaded.png"), shot("/s/waiting.png")});
        done.screenshots[0].uploaded = true;
        awaitTask(store->upsert(done));
        OfflineSession recording = offline("local_2", {shot("/s/recording.png")});
        recording.status = OfflineSessionStatus::recording;
        awaitTask(store->upsert(recording));
        OfflineSession future = offline("local_3", {shot("/s/future.png")});
        future.kind = "sharedScreen";
        awaitTask(store->upsert(future));
        awaitTask(store->keepScreenshot("tl-1", "p-1", shot("/s/kept.png")));
        SetAsideItem aside;
        aside.item = SetAsideItem::screenshotItem;
        aside.screenshot = shot("/s/aside.png");
        awaitTask(store->setAside(aside));

        QCOMPARE(store->filesInUse(), (QSet<QString>{"/s/waiting.png", "/s/recording.png", "/s/future.png",
                                                     "/s/kept.png", "/s/aside.png"}));
    }

    void filesInUseOfAnUnreadableList_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("JSON of the wrong kinds")
            << R"([{"localId":5,"screenshots":[{"filePath":"/s/a.png"}]},{"x":{"filePath":"/s/b.png"}}])";
        QTest::newRow("not JSON at all")
            << R"([{"localId":"l","screenshots":[{"filePath":"/s/a.png","uploaded":false},{"filePath" : "/s/b.png"} ]]]})";
    }

    void filesInUseOfAnUnreadableList() {
        QFETCH(QString, text);
        LogCapture log;
        QVERIFY(awaitTask(storage->setString(OfflineSessionStore::storageKey, text)));
        QVERIFY(store->loadAll().isEmpty());
        QCOMPARE(store->filesInUse(), (QSet<QString>{"/s/a.png", "/s/b.png"}));

        // The first write keeps the text in a copy beside the preferences; its files stay needed.
        awaitTask(store->upsert(offline("local_new", {shot("/s/c.png")})));
        QCOMPARE(QDir(storage->directory()).entryList({"offline_sessions.unreadable-*"}, QDir::Files).size(),
                 1);
        QCOMPARE(store->filesInUse(), (QSet<QString>{"/s/a.png", "/s/b.png", "/s/c.png"}));
    }

    void purgeKeepsEveryFileInUse() {
        // The screenshot folder as the purge at a start finds it.
        QTemporaryDir folderHolder;
        const QString folder = folderHolder.path();
        const auto file = [&](const QString &name) {
            QFile f(folder + "/" + name);
            f.open(QIODevice::WriteOnly);
            f.write("\x89PNG");
            return f.fileName();
        };
        const QString uploaded = file("uploaded.png");
        const QString waiting = file("waiting.png");
        const QString kept = file("kept.png");
        const QString aside = file("aside.png");
        const QString stray = file("stray.png");

        OfflineSession s = offline("local_1", {shot(uploaded), shot(waiting)});
        s.screenshots[0].uploaded = true;
        awaitTask(store->upsert(s));
        awaitTask(store->keepScreenshot("tl-1", "p-1", shot(kept)));
        SetAsideItem item;
        item.item = SetAsideItem::screenshotItem;
        item.screenshot = shot(aside);
        awaitTask(store->setAside(item));

        Messenger messenger;
        ScreenshotService screenshots(messenger, folder, *clock);
        awaitTask(screenshots.purgeCache(store->filesInUse()));
        QStringList left = QDir(folder).entryList(QDir::Files);
        left.sort();
        QCOMPARE(left, (QStringList{"aside.png", "kept.png", "waiting.png"}));
        Q_UNUSED(stray);
    }
};

QTEST_GUILESS_MAIN(TestKeptRecords)
#include "tst_kept_records.moc"
