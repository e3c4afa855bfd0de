#include "platform/error_reporter.h"
#include "services/storage_service.h"
#include "wait.h"

#include "log_capture.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using namespace velmora;

namespace {
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString prefsFile(const QTemporaryDir &dir) {
    return dir.filePath("velmora_prefs.json");
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QCoro::Task<> noteWhenFlushed(PreferencesStore &store, bool &flushed) {
    co_await store.flushed();
    flushed = true;
}

// A disk that takes each write only when the test lets it.
struct HeldDisk {
    QSemaphore writes;
    PreferencesStore::FileWriter writer() {
        return [this](const QString &path, const QByteArray &bytes) {
            writes.acquire();
            return PreferencesStore::saveFile(path, bytes);
        };
    }
};

// Lets every held write through when the test ends early, so the store's destructor, which
// waits for its writes, cannot hang the suite.
struct ReleaseOnExit {
    HeldDisk &disk;
    ~ReleaseOnExit() { disk.writes.release(1000); }
};
} // namespace

class TestStorageService : public QObject {
    Q_OBJECT
    // Recoveries are reported to the log only: it has no DSN.
    ErrorReporter reporter;

private slots:
    void recoversFromAnUnloadableStore_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated JSON") << QByteArray("{\"live_session\": \"{\\\"a\\\"");
        QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
        QTest::newRow("a number under a key") << QByteArray("{\"token_expiry\": 12}");
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe garbage", 12);
    }

    void recoversFromAnUnloadableStore() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        writeFile(prefsFile(dir), content);
        // Neighbours that are not the store's own files must survive the recovery.
        writeFile(dir.filePath("other.json"), "{}");
        writeFile(dir.filePath("velmora_prefs.txt"), "notes");
        writeFile(dir.filePath("shot_1.png"), "png");
        QVERIFY(QDir(dir.path()).mkdir("velmora_prefs_dir.json"));
        QVERIFY(QDir(dir.path()).mkpath("screenshots"));
        writeFile(dir.filePath("screenshots/velmora_prefs.json"), "{}");

        LogCapture log;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());

        QVERIFY(storage.isOpen());
        QVERIFY(!storage.containsKey("live_session"));
        QVERIFY(!QFile::exists(prefsFile(dir)));
        QCOMPARE(log.count("StorageService: PreferencesStore load failed, recovering: "), 1);
        QCOMPARE(log.count("StorageService: moved corrupt prefs file aside: " + prefsFile(dir) + " -> "), 1);
        QVERIFY(!log.contains("unrecoverable"));
        // Moved aside whole, never deleted: it may hold work not yet sent.
        const QStringList aside = QDir(dir.path()).entryList({"velmora_prefs.json.corrupt-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile movedAside(dir.filePath(aside.first()));
        QVERIFY(movedAside.open(QIODevice::ReadOnly));
        QCOMPARE(movedAside.readAll(), content);
        for (const char *kept : {"other.json", "velmora_prefs.txt", "shot_1.png", "velmora_prefs_dir.json",
                                 "screenshots/velmora_prefs.json"})
            QVERIFY2(QFileInfo::exists(dir.filePath(kept)), kept);

        // The recovered store works and persists.
        QVERIFY(awaitTask(storage.setString("k", "v")));
        StorageService reopened(dir.path(), reporter);
        awaitTask(reopened.init());
        QCOMPARE(reopened.getString("k"), std::optional<QString>("v"));
    }

    // A file that cannot be read at all (here a folder in its place, as an I/O error or a
    // permission would) is not a corrupt store: it is left as it is, and this run goes without.
    void leavesAnUnreadableStoreAlone() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("velmora_prefs.json"));
        writeFile(dir.filePath("velmora_prefs.json/inside"), "work");
        LogCapture log;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        QVERIFY(!storage.isOpen());
        QCOMPARE(log.count("PreferencesStore load failed, recovering: "), 1);
        QCOMPARE(log.count("PreferencesStore unrecoverable, running without it: "), 1);
        QVERIFY(!log.contains("moved corrupt prefs file aside"));
        QVERIFY(QFileInfo::exists(dir.filePath("velmora_prefs.json/inside")));
        QCOMPARE(QDir(dir.path()).entryList({"velmora_prefs.json.corrupt-*"}, QDir::AllEntries).size(), 0);
    }

    // A full disk or a passing I/O error: the write is logged and tried again, and lands once the
    // disk takes it; one that never lands is said so, and the values stay in memory.
    void failedWritesAreLoggedAndTriedAgain_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("lands");
        QTest::newRow("lands on the second try") << 1 << true;
        QTest::newRow("lands on the last try") << 3 << true;
        QTest::newRow("never lands") << 100 << false;
    }

    void failedWritesAreLoggedAndTriedAgain() {
        QFETCH(int, failures);
        QFETCH(bool, lands);
        QTemporaryDir dir;
        auto left = std::make_shared<std::atomic<int>>(failures);
        const std::unique_ptr<PreferencesStore> store =
            PreferencesStore::open(dir.path(), [left](const QString &path, const QByteArray &bytes) {
                if (left->fetch_sub(1) > 0)
                    return false;
                return PreferencesStore::saveFile(path, bytes);
            });
        LogCapture log;
        QCOMPARE(awaitTask(store->setString("live_session", "{\"a\":1}")), lands);
        QCOMPARE(log.count("StorageService: could not write " + prefsFile(dir) + ": trying again in "),
                 std::min(failures, 3));
        QCOMPARE(log.count("could not write " + prefsFile(dir) + ": the preferences are kept in memory"),
                 lands ? 0 : 1);
        QCOMPARE(store->getString("live_session"), std::optional<QString>("{\"a\":1}"));
        QCOMPARE(readFile(prefsFile(dir)).contains("live_session"), lands);
    }

    void flushWaitsForTheWritesUnderWay() {
        QTemporaryDir dir;
        HeldDisk disk;
        const std::unique_ptr<PreferencesStore> store = PreferencesStore::open(dir.path(), disk.writer());
        const ReleaseOnExit release{disk};
        auto first = store->setString("live_session", "{}");
        auto second = store->setBool("monitoring_info_seen", true);
        QCOMPARE(store->pendingWrites(), 2);

        // While the disk holds them, the blocking flush keeps to its bound and says so.
        QVERIFY(!store->flush(std::chrono::milliseconds(20)));
        QVERIFY(!QFile::exists(prefsFile(dir)));
        bool flushed = false;
        auto waiting = noteWhenFlushed(*store, flushed);
        QCoreApplication::processEvents();
        QVERIFY(!flushed);

        disk.writes.release(2);
        QVERIFY(store->flush(std::chrono::seconds(30)));
        QCOMPARE(store->pendingWrites(), 0);
        // The last write's whole snapshot is in the file.
        QCOMPARE(readFile(prefsFile(dir)),
                 QByteArray("{\"live_session\":\"{}\",\"monitoring_info_seen\":true}"));
        QTRY_VERIFY(flushed);
    }

    void flushWithNothingPendingAndInDegradedMode() {
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        QVERIFY(storage.flush(std::chrono::milliseconds(0)));
        awaitTask(storage.flushed());

        const QString blocked = dir.filePath("data");
        writeFile(blocked, "not a folder");
        StorageService degraded(blocked, reporter);
        awaitTask(degraded.init());
        QVERIFY(!degraded.isOpen());
        QVERIFY(degraded.flush(std::chrono::milliseconds(0)));
        awaitTask(degraded.flushed());
        QCOMPARE(degraded.pendingWrites(), 0);
    }

    void degradedModeWhenTheStoreCannotOpenAtAll() {
        QTemporaryDir dir;
        // The store's folder is taken by a file, so it can neither be made nor read.
        const QString blocked = dir.filePath("data");
        writeFile(blocked, "not a folder");
        LogCapture log;
        StorageService storage(blocked, reporter);
        awaitTask(storage.init());

        QVERIFY(!storage.isOpen());
        QCOMPARE(log.count("PreferencesStore unrecoverable, running without it: "), 1);
        QVERIFY(!storage.getBool("monitoring_info_seen").has_value());
        QCOMPARE(awaitTask(storage.setString("live_session", "{}")), false);
        QVERIFY(!storage.getString("live_session").has_value());
        QVERIFY(!storage.containsKey("live_session"));
        QCOMPARE(awaitTask(storage.setBool("flag", true)), false);
        QCOMPARE(awaitTask(storage.remove("live_session")), false);
        QCOMPARE(QFileInfo(blocked).isFile(), true); // nothing of the user's was touched
    }

    void readSeesAnUnawaitedWrite() {
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        {
            auto write = storage.setString("offline_sessions", "[1]");
            QCOMPARE(storage.getString("offline_sessions"), std::optional<QString>("[1]"));
        }
        // Writes land on disk in the order they were made.
        for (int i = 0; i < 20; ++i) {
            auto write = storage.setString("offline_sessions", QString("[%1]").arg(i));
            Q_UNUSED(write);
        }
        QVERIFY(awaitTask(storage.setBool("monitoring_info_seen", true)));
        StorageService reopened(dir.path(), reporter);
        awaitTask(reopened.init());
        QCOMPARE(reopened.getString("offline_sessions"), std::optional<QString>("[19]"));
        QCOMPARE(reopened.getBool("monitoring_info_seen"), std::optional<bool>(true));
    }

    void removeAndKinds() {
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        QVERIFY(awaitTask(storage.setString("a", "1")));
        QVERIFY(awaitTask(storage.remove("missing")));
        QCOMPARE(storage.getString("a"), std::optional<QString>("1"));
        QVERIFY(awaitTask(storage.setBool("flag", true)));
        QVERIFY_THROWS_EXCEPTION(PreferencesError, storage.getString("flag"));
        QVERIFY_THROWS_EXCEPTION(PreferencesError, storage.getUtf8("flag"));
        QVERIFY_THROWS_EXCEPTION(PreferencesError, storage.getBool("a"));
        QVERIFY(awaitTask(storage.remove("a")));
        QVERIFY(!storage.containsKey("a"));
    }

    void textsAsUtf8Bytes_data() {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("[1,2]") << QString("[1,2]");
        QTest::newRow("beyond ASCII") << QString("Ölmühle ✓ 😀").toUtf8() << QString("Ölmühle ✓ 😀");
        QTest::newRow("quotes and control characters")
            << QByteArray("{\"a\":\"x\\n\"}\t\x01") << QString("{\"a\":\"x\\n\"}\t\x01");
        // Not UTF-8: kept as given until the next start, written with a replacement character
        // rather than losing the file.
        QTest::newRow("a stray byte") << QByteArray("a\xff"
                                                    "b")
                                      << QString("a\uFFFDb");
    }

    // Large texts go in and out as UTF-8 without a conversion; they are the same texts as
    // setString and getString see, in memory and after a restart.
    void textsAsUtf8Bytes() {
        QFETCH(QByteArray, given);
        QFETCH(QString, text);
        QTemporaryDir dir;
        StorageService storage(dir.path(), reporter);
        awaitTask(storage.init());
        QVERIFY(awaitTask(storage.setUtf8("bytes", given)));
        QCOMPARE(storage.getUtf8("bytes"), std::optional<QByteArray>(given));
        // The very bytes, not a copy.
        QCOMPARE(static_cast<const void *>(storage.getUtf8("bytes")->constData()),
                 static_cast<const void *>(given.constData()));
        QCOMPARE(storage.getString("bytes"), std::optional<QString>(QString::fromUtf8(given)));
        QVERIFY(awaitTask(storage.setString("string", text)));
        QCOMPARE(storage.getUtf8("string"), std::optional<QByteArray>(text.toUtf8()));

        StorageService reopened(dir.path(), reporter);
        awaitTask(reopened.init());
        QCOMPARE(reopened.getString("bytes"), std::optional<QString>(text));
        QCOMPARE(reopened.getUtf8("bytes"), std::optional<QByteArray>(text.toUtf8()));
        QCOMPARE(reopened.getString("string"), std::optional<QString>(text));
        QVERIFY(!reopened.getUtf8("missing"));
    }
};

QTEST_GUILESS_MAIN(TestStorageService)
#include "tst_storage_service.moc"
