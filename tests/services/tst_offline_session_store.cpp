#include "platform/error_reporter.h"
#include "services/offline_session_store.h"
#include "services/storage_service.h"
#include "wait.h"

#include "fake_clock.h"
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
// 2024-05-01T07:30:00Z, 09:30 in Berlin.
constexpr qint64 baseMicros = 1714548600000000;
const QString key = "offline_sessions";

DateTime local(qint64 micros) {
    return DateTime::fromMicrosecondsSinceEpoch(micros, false);
}

OfflineSession session(const QString &localId, const QString &status = "pendingSync") {
    OfflineSession s;
    s.localId = localId;
    s.projectId = "p-1";
    s.projectName = "Project " + localId;
    s.startedAt = local(baseMicros - 3600 * qint64(1000000));
    s.status = status;
    OfflineScreenshot shot;
    shot.filePath = "/tmp/" + localId + ".png";
    shot.capturedAt = local(baseMicros - 60 * qint64(1000000) + 1);
    s.screenshots = {shot};
    return s;
}

QStringList ids(const QList<OfflineSession> &sessions) {
    QStringList out;
    for (const auto &s : sessions)
        out << s.localId;
    return out;
}

QStringList unreadableFiles(const QString &directory) {
    QStringList names = QDir(directory).entryList({"offline_sessions.unreadable-*"}, QDir::Files);
    names.sort();
    return names;
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A preferences store over a temporary folder and a store over it, as at start-up.
struct Fixture {
    QTemporaryDir dir;
    FakeClock clock{local(baseMicros)};
    ErrorReporter reporter; // log only
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<OfflineSessionStore> store;

    Fixture() { reopen(); }

    // A fresh preferences store that reads the file again, like the next run.
    void reopen() {
        store.reset();
        storage = std::make_unique<StorageService>(dir.path(), reporter);
        awaitTask(storage->init());
        store = std::make_unique<OfflineSessionStore>(*storage, clock);
    }

    void setText(const QString &text) { QVERIFY(awaitTask(storage->setString(key, text))); }
    std::optional<QString> text() const { return storage->getString(key); }
};
} // namespace

class TestOfflineSessionStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("TZ", "Europe/Berlin"); }

    void emptyStore_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("no value") << std::optional<QString>();
        QTest::newRow("empty text") << std::optional<QString>(QString(""));
        QTest::newRow("empty array") << std::optional<QString>(QString("[]"));
    }

    void emptyStore() {
        QFETCH(std::optional<QString>, stored);
        Fixture f;
        if (stored)
            f.setText(*stored);
        LogCapture log;
        QVERIFY(f.store->loadAll().isEmpty());
        QVERIFY(f.store->pending().isEmpty());
        QVERIFY(!f.store->hasPending());
        QCOMPARE(log.lines().size(), 0);
        QCOMPARE(f.text(), stored); // reading never writes
    }

    void upsertAppendsAndReplacesInPlace() {
        Fixture f;
        awaitTask(f.store->upsert(session("a")));
        awaitTask(f.store->upsert(session("b")));
        awaitTask(f.store->upsert(session("c")));
        QCOMPARE(ids(f.store->loadAll()), QStringList({"a", "b", "c"}));

        OfflineSession changed = session("b", "syncing");
        changed.serverTimeLogId = "tl-1";
        changed.screenshots[0].uploaded = true;
        awaitTask(f.store->upsert(changed));
        awaitTask(f.store->upsert(session("d")));

        const QList<OfflineSession> all = f.store->loadAll();
        QCOMPARE(ids(all), QStringList({"a", "b", "c", "d"}));
        QVERIFY(all[1] == changed);
        QVERIFY(all[0] == session("a"));

        // The list reached the file, in the same form.
        const QString written = *f.text();
        f.reopen();
        QCOMPARE(f.text(), std::optional<QString>(written));
        QCOMPARE(ids(f.store->loadAll()), QStringList({"a", "b", "c", "d"}));
        QVERIFY(f.store->loadAll()[1] == changed);
    }

    void upsertReplacesOnlyTheFirstOfTwins() {
        Fixture f;
        f.setText(
            R"([{"localId":"x","status":"recording"},{"localId":"y"},{"localId":"x","status":"recording"}])");
        awaitTask(f.store->upsert(session("x", "syncing")));
        const QList<OfflineSession> all = f.store->loadAll();
        QCOMPARE(ids(all), QStringList({"x", "y", "x"}));
        QCOMPARE(all[0].status, QString("syncing"));
        QCOMPARE(all[2].status, QString("recording"));
    }

    void storedTextIsTheJsonArrayOfSessions() {
        Fixture f;
        OfflineSession a = session("a");
        const OfflineSession b = session("b", "recording");
        awaitTask(f.store->upsert(a));
        awaitTask(f.store->upsert(b));
        QCOMPARE(*f.text(), QString::fromStdString(json::array({a.toJson(), b.toJson()}).dump()));
        // Unchanged sessions are not encoded anew; the text must still be the full array.
        a.screenshots.append(a.screenshots[0]);
        a.screenshots[1].uploaded = true;
        a.projectName = "Ölmühle";
        awaitTask(f.store->upsert(a));
        awaitTask(f.store->finalizeStaleRecordings());
        OfflineSession finalized = b;
        finalized.status = "pendingSync";
        finalized.endedAt = f.clock.now();
        QCOMPARE(*f.text(), QString::fromStdString(json::array({a.toJson(), finalized.toJson()}).dump()));

        // A list left as it was keeps its texts; one changed in place (same length) is encoded anew.
        ActivitySample sample;
        sample.windowEnd = f.clock.now();
        sample.keyboardStrokes = 3;
        a.activities = {sample, sample};
        awaitTask(f.store->upsert(a));
        a.screenshots[0].uploaded = true;
        awaitTask(f.store->upsert(a));
        QCOMPARE(*f.text(), QString::fromStdString(json::array({a.toJson(), finalized.toJson()}).dump()));
        a.activities[1].keyboardStrokes = 40;
        awaitTask(f.store->upsert(a));
        QCOMPARE(*f.text(), QString::fromStdString(json::array({a.toJson(), finalized.toJson()}).dump()));
    }

    // A change copies what it left as it was from the text before, in runs of records and whole
    // sessions; wherever those now stand, the stored text is the full array's.
    void unchangedPartsLandWhereTheyNowBelong() {
        Fixture f;
        const auto shot = [](const QString &name, int n) {
            OfflineScreenshot out;
            out.filePath = QString("/tmp/%1-%2.png").arg(name).arg(n);
            out.capturedAt = local(baseMicros + n * qint64(1000000));
            out.monitorIndex = n % 2;
            out.monitorCount = 2;
            return out;
        };
        const auto sample = [](int n) {
            ActivitySample out;
            out.windowStart = DateTime::fromMicrosecondsSinceEpoch(baseMicros);
            out.windowEnd = DateTime::fromMicrosecondsSinceEpoch(baseMicros + n * qint64(1000000));
            out.keyboardStrokes = n;
            return out;
        };
        QList<OfflineSession> list;
        for (const QString id : {"a", "b", "c"}) {
            OfflineSession s = session(id);
            s.screenshots.clear();
            for (int n = 0; n < 6; ++n)
                s.screenshots.append(shot(id, n));
            for (int n = 0; n < 4; ++n)
                s.activities.append(sample(n));
            list.append(s);
            awaitTask(f.store->upsert(s));
        }
        const auto encoded = [](const QList<OfflineSession> &sessions) {
            json array = json::array();
            for (const OfflineSession &s : sessions)
                array.push_back(s.toJson());
            return QString::fromStdString(array.dump());
        };
        const auto expected = [&] {
            return encoded(list);
        };
        QCOMPARE(*f.text(), expected());

        // A record in the middle grows: the runs before and after it are copied around it.
        list[1].screenshots[2].activeApp = "an application with a much longer name than before";
        awaitTask(f.store->upsert(list[1]));
        QCOMPARE(*f.text(), expected());
        // The first session grows: the sessions after it move, then change where they now stand.
        list[0].screenshots.append(shot("a", 6));
        awaitTask(f.store->upsert(list[0]));
        QCOMPARE(*f.text(), expected());
        list[1].activities[3].keyboardStrokes = 99;
        list[1].screenshots[3].uploaded = true;
        awaitTask(f.store->upsert(list[1]));
        QCOMPARE(*f.text(), expected());
        // Records dropped at either end; records added to a list that was empty.
        list[2].screenshots.removeLast();
        list[2].activities.removeFirst();
        awaitTask(f.store->upsert(list[2]));
        QCOMPARE(*f.text(), expected());
        list[2].activities.clear();
        awaitTask(f.store->upsert(list[2]));
        list[2].activities = {sample(7), sample(8)};
        awaitTask(f.store->upsert(list[2]));
        QCOMPARE(*f.text(), expected());
        // A session before the others goes; the next one changes at its new place.
        awaitTask(f.store->remove("a"));
        list.removeFirst();
        QCOMPARE(*f.text(), expected());
        list[0].screenshots[0].uploaded = true;
        awaitTask(f.store->upsert(list[0]));
        QCOMPARE(*f.text(), expected());
        // A list much shorter than before, then long again.
        list.removeLast();
        awaitTask(f.store->remove("c"));
        list[0].screenshots = {shot("b", 9)};
        awaitTask(f.store->upsert(list[0]));
        QCOMPARE(*f.text(), expected());
        for (int n = 10; n < 40; ++n)
            list[0].screenshots.append(shot("b", n));
        awaitTask(f.store->upsert(list[0]));
        QCOMPARE(*f.text(), expected());

        // Another store reads the same sessions.
        const OfflineSessionStore other(*f.storage, f.clock);
        QCOMPARE(encoded(other.loadAll()), expected());
    }

    void readsFollowTheStoredText() {
        Fixture f;
        OfflineSessionStore other(*f.storage, f.clock);
        awaitTask(f.store->upsert(session("a")));
        QCOMPARE(ids(other.loadAll()), QStringList({"a"}));

        // Changes made elsewhere are seen by a store that has read the list before.
        awaitTask(f.store->upsert(session("b")));
        QCOMPARE(ids(other.loadAll()), QStringList({"a", "b"}));
        f.setText(R"([{"localId":"c","status":"recording"}])");
        QCOMPARE(ids(f.store->loadAll()), QStringList({"c"}));
        QVERIFY(!f.store->hasPending());
        awaitTask(other.upsert(session("d")));
        QCOMPARE(ids(f.store->loadAll()), QStringList({"c", "d"}));
        QVERIFY(awaitTask(f.storage->remove(key)));
        QVERIFY(f.store->loadAll().isEmpty());
        QVERIFY(other.pending().isEmpty());

        // A caller's changes to a returned list stay with the caller.
        awaitTask(f.store->upsert(session("e")));
        QList<OfflineSession> mine = f.store->loadAll();
        mine[0].localId = "changed";
        mine[0].screenshots[0].uploaded = true;
        QVERIFY(f.store->loadAll()[0] == session("e"));
    }

    void twoStoresDoNotLoseEachOthersUpdates() {
        Fixture f;
        OfflineSessionStore other(*f.storage, f.clock);
        // Both changes are under way before either is awaited.
        auto first = f.store->upsert(session("a"));
        auto second = other.upsert(session("b"));
        auto third = f.store->remove("nothing");
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        awaitTask(std::move(third));
        QCOMPARE(ids(other.loadAll()), QStringList({"a", "b"}));
        f.reopen();
        QCOMPARE(ids(f.store->loadAll()), QStringList({"a", "b"}));
    }

    void removeDropsEveryMatch() {
        Fixture f;
        f.setText(R"([{"localId":"x"},{"localId":"y"},{"localId":"x"},{"localId":"z"}])");
        awaitTask(f.store->remove("x"));
        QCOMPARE(ids(f.store->loadAll()), QStringList({"y", "z"}));
        awaitTask(f.store->remove("y"));
        awaitTask(f.store->remove("z"));
        QCOMPARE(f.text(), std::optional<QString>("[]"));
    }

    void removeWritesEvenWhenNothingMatched() {
        Fixture f;
        f.setText(R"([ {"localId":"y"} ])");
        awaitTask(f.store->remove("x"));
        QCOMPARE(ids(f.store->loadAll()), QStringList({"y"}));
        // Rewritten in the canonical form.
        const QString canonical =
            QString::fromStdString(json::array({f.store->loadAll()[0].toJson()}).dump());
        QVERIFY(canonical != R"([ {"localId":"y"} ])");
        QCOMPARE(f.text(), std::optional<QString>(canonical));
    }

    void pendingSessions_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("pendingIds");
        QTest::newRow("mixed")
            << R"([{"localId":"a","status":"recording"},{"localId":"b","status":"pendingSync"},)"
               R"({"localId":"c","status":"syncing"},{"localId":"d","status":"pendingSync"}])"
            << QStringList({"b", "c", "d"});
        QTest::newRow("no status reads as pendingSync") << R"([{"localId":"a"}])" << QStringList({"a"});
        QTest::newRow("null status reads as pendingSync")
            << R"([{"localId":"a","status":null}])" << QStringList({"a"});
        QTest::newRow("only recording") << R"([{"localId":"a","status":"recording"}])" << QStringList();
        QTest::newRow("unknown status") << R"([{"localId":"a","status":"uploaded"}])" << QStringList();
    }

    void pendingSessions() {
        QFETCH(QString, stored);
        QFETCH(QStringList, pendingIds);
        Fixture f;
        f.setText(stored);
        QCOMPARE(ids(f.store->pending()), pendingIds);
        QCOMPARE(f.store->hasPending(), !pendingIds.isEmpty());
        QCOMPARE(f.text(), std::optional<QString>(stored));
    }

    void unreadableListReadsAsEmpty_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("localId is a number") << R"([{"localId":"a"},{"localId":5,"projectId":"p"}])";
        QTest::newRow("not JSON") << R"([{"localId":"a"})";
        QTest::newRow("an object, not an array") << R"({"localId":"a"})";
        QTest::newRow("an element is not an object") << R"([{"localId":"a"},"b"])";
        QTest::newRow("a screenshot flag is text")
            << R"([{"localId":"a","screenshots":[{"uploaded":"true"}]}])";
        QTest::newRow("activities is an object") << R"([{"localId":"a","activities":{}}])";
    }

    void unreadableListReadsAsEmpty() {
        QFETCH(QString, stored);
        Fixture f;
        f.setText(stored);
        LogCapture log;
        QVERIFY(f.store->loadAll().isEmpty());
        QCOMPARE(log.count("OfflineSessionStore: offline sessions decode failed: "), 1);
        QVERIFY(!f.store->hasPending());
        QVERIFY(f.store->pending().isEmpty());
        // A read leaves the text as it was, and keeps no copy: nothing is replaced yet.
        QCOMPARE(f.text(), std::optional<QString>(stored));
        QVERIFY(unreadableFiles(f.dir.path()).isEmpty());
    }

    void finalizeStaleRecordings() {
        Fixture f;
        OfflineSession open = session("open", "recording");
        open.elapsedSeconds = 0;
        OfflineSession ended = session("ended", "recording");
        ended.endedAt = local(baseMicros - 1800 * qint64(1000000) + 42);
        ended.elapsedSeconds = 1800;
        OfflineSession syncing = session("syncing", "syncing");
        for (const auto &s : {open, ended, syncing, session("pending")})
            awaitTask(f.store->upsert(s));

        f.clock.advance(std::chrono::minutes(5));
        awaitTask(f.store->finalizeStaleRecordings());

        const QList<OfflineSession> all = f.store->loadAll();
        QCOMPARE(ids(all), QStringList({"open", "ended", "syncing", "pending"}));
        QCOMPARE(all[0].status, QString("pendingSync"));
        QCOMPARE(all[0].endedAt, std::optional<DateTime>(f.clock.now()));
        QCOMPARE(all[0].elapsedSeconds, qint64(0));
        QCOMPARE(all[1].status, QString("pendingSync"));
        QCOMPARE(all[1].endedAt, ended.endedAt); // its own end, to the microsecond
        QCOMPARE(all[1].elapsedSeconds, qint64(1800));
        QCOMPARE(all[2].status, QString("syncing"));
        QVERIFY(all[3] == session("pending"));
        QCOMPARE(ids(f.store->pending()), QStringList({"open", "ended", "syncing", "pending"}));
    }

    void finalizeWritesNothingWithoutRecordings_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("no value") << std::optional<QString>();
        QTest::newRow("no recording")
            << std::optional<QString>(R"([ {"localId":"a","status":"syncing"}, {"localId":"b"} ])");
        QTest::newRow("unreadable") << std::optional<QString>(R"([{"localId":5,"status":"recording"}])");
    }

    void finalizeWritesNothingWithoutRecordings() {
        QFETCH(std::optional<QString>, stored);
        Fixture f;
        if (stored)
            f.setText(*stored);
        awaitTask(f.store->finalizeStaleRecordings());
        // Byte for byte the same text (a rewrite would drop the blanks), or still no value.
        QCOMPARE(f.text(), stored);
        QVERIFY(unreadableFiles(f.dir.path()).isEmpty());
    }

    void unreadableTextIsKeptBeforeItIsReplaced_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("upsert") << "upsert";
        QTest::newRow("remove") << "remove";
    }

    void unreadableTextIsKeptBeforeItIsReplaced() {
        QFETCH(QString, operation);
        Fixture f;
        const QString unreadable = R"([{"localId":"lost","projectName":"Zürich"},{"localId":5}])";
        f.setText(unreadable);

        LogCapture log;
        if (operation == "upsert")
            awaitTask(f.store->upsert(session("new")));
        else
            awaitTask(f.store->remove("lost"));

        const QStringList files = unreadableFiles(f.dir.path());
        QCOMPARE(files, QStringList({"offline_sessions.unreadable-20240501-093000-000.json"}));
        const QString path = QDir(f.dir.path()).filePath(files[0]);
        QCOMPARE(readFile(path), unreadable.toUtf8());
        QCOMPARE(QFile::permissions(path) & 0x0077, QFile::Permissions()); // owner only
        QCOMPARE(log.count("OfflineSessionStore: kept unreadable offline sessions in " + path), 1);
        QCOMPARE(ids(f.store->loadAll()), operation == "upsert" ? QStringList({"new"}) : QStringList());

        // The next write finds a readable list and keeps nothing more.
        awaitTask(f.store->upsert(session("second")));
        QCOMPARE(unreadableFiles(f.dir.path()).size(), 1);
        QCOMPARE(log.count("kept unreadable offline sessions"), 1);
    }

    void unreadableTextIsKeptOnce() {
        Fixture f;
        const QString unreadable = "[{\"localId\": 5}";
        f.setText(unreadable);
        awaitTask(f.store->upsert(session("a")));
        QCOMPARE(unreadableFiles(f.dir.path()).size(), 1);

        // The same text back (say, the replacing write never reached the disk) is not copied again.
        f.clock.advance(std::chrono::seconds(3));
        f.setText(unreadable);
        f.reopen();
        LogCapture log;
        awaitTask(f.store->upsert(session("b")));
        QCOMPARE(unreadableFiles(f.dir.path()).size(), 1);
        QCOMPARE(log.count("kept unreadable offline sessions"), 0);

        // Another unreadable text in the same millisecond gets a file of its own.
        f.setText("[1]");
        awaitTask(f.store->remove("b"));
        f.setText("[2]");
        awaitTask(f.store->remove("b"));
        QCOMPARE(unreadableFiles(f.dir.path()),
                 QStringList({"offline_sessions.unreadable-20240501-093000-000.json",
                              "offline_sessions.unreadable-20240501-093003-000-2.json",
                              "offline_sessions.unreadable-20240501-093003-000.json"}));
        QCOMPARE(readFile(f.dir.filePath("offline_sessions.unreadable-20240501-093003-000.json")), "[1]");
        QCOMPARE(readFile(f.dir.filePath("offline_sessions.unreadable-20240501-093003-000-2.json")), "[2]");
    }

    void keptFileSurvivesPreferencesRecovery() {
        Fixture f;
        f.setText("not json");
        awaitTask(f.store->upsert(session("a")));
        QCOMPARE(unreadableFiles(f.dir.path()).size(), 1);
        // A damaged preferences file is deleted at start; the kept list is not one of its files.
        QFile prefs(f.dir.filePath("velmora_prefs.json"));
        QVERIFY(prefs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        prefs.write("{broken");
        prefs.close();
        f.reopen();
        QVERIFY(!f.text().has_value());
        QCOMPARE(unreadableFiles(f.dir.path()).size(), 1);
    }

    void valueOfAnotherKindReadsAsEmpty() {
        Fixture f;
        QVERIFY(awaitTask(f.storage->setBool(key, true)));
        LogCapture log;
        QVERIFY(f.store->loadAll().isEmpty());
        QCOMPARE(log.count("offline sessions decode failed: "), 1);
        awaitTask(f.store->upsert(session("a")));
        QCOMPARE(ids(f.store->loadAll()), QStringList({"a"}));
        QVERIFY(unreadableFiles(f.dir.path()).isEmpty()); // a flag holds no sessions to keep
    }

    void withoutPreferencesNothingIsStored() {
        QTemporaryDir dir;
        const QString blocked = dir.filePath("data");
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ErrorReporter reporter; // log only
        StorageService storage(blocked, reporter);
        awaitTask(storage.init());
        QVERIFY(!storage.isOpen());
        const FakeClock clock;
        OfflineSessionStore store(storage, clock);
        awaitTask(store.upsert(session("a")));
        awaitTask(store.finalizeStaleRecordings());
        awaitTask(store.remove("a"));
        QVERIFY(store.loadAll().isEmpty());
        QVERIFY(!store.hasPending());
    }
};

QTEST_GUILESS_MAIN(TestOfflineSessionStore)
#include "tst_offline_session_store.moc"
