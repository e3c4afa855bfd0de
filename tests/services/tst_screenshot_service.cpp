#include "services/screenshot_service.h"

#include "fake_clock.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora;

namespace {
const QString shotChannel = QStringLiteral("com.velmora.screenshot");
constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

void writeFile(const QString &path) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("png");
}

// How the fake host answers one capture call.
enum class Answer { Paths, Nothing, NotAList, BadArgs, NotImplemented, NoHandler };
} // namespace

Q_DECLARE_METATYPE(Answer)

class TestScreenshotService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<Messenger> messenger;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<ScreenshotService> service;
    QString folder;

private slots:
    void init() {
        temp = std::make_unique<QTemporaryDir>();
        folder = temp->path() + QStringLiteral("/data/screenshots");
        messenger = std::make_unique<Messenger>();
        clock = std::make_unique<FakeClock>(DateTime::fromMillisecondsSinceEpoch(1714548600123));
        service = std::make_unique<ScreenshotService>(*messenger, folder, *clock);
    }

    void cleanup() {
        service.reset();
        messenger.reset();
        clock.reset();
        temp.reset();
    }

    void defaultFolderIsPrivateAppData() {
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                                 QStringLiteral("/screenshots");
        QCOMPARE(ScreenshotService::defaultDirectory(), expected);
        QVERIFY(!expected.contains(QStringLiteral("Documents")));
    }

    void folderIsCreatedOwnerOnly() {
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(awaitTask(service->screenshotsDirectory()), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).permissions() &
                     ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 ownerOnlyFolder);

        // A folder left open by someone else is tightened.
        QVERIFY(QFile::setPermissions(folder, ownerOnlyFolder | QFile::ReadOther | QFile::ExeOther));
        awaitTask(service->screenshotsDirectory());
        QVERIFY(!(QFileInfo(folder).permissions() & QFile::ReadOther));
    }

    void folderFailurePropagatesFromCapture() {
        // The folder's parent is a regular file, so the folder can never be created.
        writeFile(temp->path() + QStringLiteral("/blocker"));
        ScreenshotService blocked(*messenger, temp->path() + QStringLiteral("/blocker/screenshots"), *clock);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(blocked.capture()));
    }

    // The host's answer, the files that really exist, and what capture returns.
    void capture_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QStringList>("reported"); // "@" stands for the screenshots folder
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("expected");

        const QString mon0 = QStringLiteral("@/screenshot_1714548600123_mon0.png");
        const QString mon1 = QStringLiteral("@/screenshot_1714548600123_mon1.png");
        const QString mon2 = QStringLiteral("@/screenshot_1714548600123_mon2.png");
        QTest::newRow("two displays in host order")
            << Answer::Paths << QStringList{mon1, mon0} << QStringList{mon0, mon1} << QStringList{mon1, mon0};
        QTest::newRow("vanished file left out, order kept")
            << Answer::Paths << QStringList{mon0, mon1, mon2} << QStringList{mon0, mon2}
            << QStringList{mon0, mon2};
        QTest::newRow("no display") << Answer::Paths << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("answer is nothing")
            << Answer::Nothing << QStringList{} << QStringList{mon0} << QStringList{};
        QTest::newRow("answer is not a list")
            << Answer::NotAList << QStringList{} << QStringList{mon0} << QStringList{};
        QTest::newRow("bad_args") << Answer::BadArgs << QStringList{} << QStringList{mon0} << QStringList{};
        QTest::newRow("not implemented")
            << Answer::NotImplemented << QStringList{} << QStringList{mon0} << QStringList{};
        QTest::newRow("no host") << Answer::NoHandler << QStringList{} << QStringList{mon0} << QStringList{};
        QTest::newRow("paths outside the folder are refused")
            << Answer::Paths
            << QStringList{QStringLiteral("@/../outside.png"), QStringLiteral("@/sub/inner.png"),
                           QStringLiteral("relative.png"), mon0}
            << QStringList{QStringLiteral("@/../outside.png"), QStringLiteral("@/sub/inner.png"), mon0}
            << QStringList{mon0};
        QTest::newRow("folder itself is not a file")
            << Answer::Paths << QStringList{QStringLiteral("@")} << QStringList{} << QStringList{};
    }

    void capture() {
        QFETCH(Answer, answer);
        QFETCH(QStringList, reported);
        QFETCH(QStringList, written);
        QFETCH(QStringList, expected);
        const auto resolve = [this](QStringList paths) {
            for (QString &path : paths)
                path.replace(QLatin1Char('@'), folder);
            return paths;
        };

        QVariant sentPath;
        if (answer != Answer::NoHandler) {
            messenger->setMethodCallHandler(
                shotChannel, [&, this](const MethodCall &call, const MethodResult &result) {
                    QCOMPARE(call.method, QStringLiteral("capture"));
                    sentPath = call.arguments.toMap().value(QStringLiteral("path"));
                    QDir().mkpath(folder + QStringLiteral("/sub"));
                    for (const QString &path : resolve(written))
                        writeFile(path);
                    switch (answer) {
                    case Answer::Paths:
                        result.success(resolve(reported));
                        break;
                    case Answer::Nothing:
                        result.success();
                        break;
                    case Answer::NotAList:
                        result.success(folder + QStringLiteral("/screenshot_1714548600123_mon0.png"));
                        break;
                    case Answer::BadArgs:
                        result.error(QStringLiteral("bad_args"), QStringLiteral("Missing 'path'"));
                        break;
                    default:
                        result.notImplemented();
                    }
                });
        }

        const QStringList files = awaitTask(service->capture());
        QCOMPARE(files, resolve(expected));
        if (answer != Answer::NoHandler)
            QCOMPARE(sentPath, QVariant(folder + QStringLiteral("/screenshot_1714548600123.png")));
        for (const QString &file : files)
            QCOMPARE(QFileInfo(file).permissions() &
                         ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                     ownerOnlyFile);
    }

    // Two captures within one millisecond (a pause and a resume at once) write different files:
    // the first may still wait for its upload.
    void capturesWithinOneMillisecondDoNotShareAFile() {
        QStringList sent;
        messenger->setMethodCallHandler(shotChannel, [&](const MethodCall &call, const MethodResult &result) {
            const QString base = call.arguments.toMap().value(QStringLiteral("path")).toString();
            sent << QFileInfo(base).fileName();
            const QString written = base.left(base.size() - 4) + QStringLiteral("_mon0.png");
            writeFile(written);
            result.success(QStringList{written});
        });
        const QStringList first = awaitTask(service->capture());
        const QStringList second = awaitTask(service->capture());
        const QStringList third = awaitTask(service->capture());
        QCOMPARE(sent, (QStringList{"screenshot_1714548600123.png", "screenshot_1714548600123-2.png",
                                    "screenshot_1714548600123-3.png"}));
        QCOMPARE(QSet<QString>({first.value(0), second.value(0), third.value(0)}).size(), 3);
    }

    void captureRefusesLinks() {
        const QString outside = temp->path() + QStringLiteral("/secret.txt");
        writeFile(outside);
        QVERIFY(QDir().mkpath(folder));
        const QString link = folder + QStringLiteral("/screenshot_1_mon0.png");
        QVERIFY(QFile::link(outside, link));
        messenger->setMethodCallHandler(shotChannel, [link](const MethodCall &, const MethodResult &result) {
            result.success(QStringList{link});
        });
        const QFile::Permissions before = QFileInfo(outside).permissions();
        QCOMPARE(awaitTask(service->capture()), QStringList{});
        QCOMPARE(QFileInfo(outside).permissions(), before); // the link's target is never touched
    }

    void purgeCache_data() {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("remaining");
        const QStringList always{QStringLiteral("sub"), QStringLiteral("broken.lnk")};
        QTest::newRow("empty keep") << QStringList{} << always;
        QTest::newRow("keep some") << QStringList{QStringLiteral("@/a.png"), QStringLiteral("@/.hidden"),
                                                  QStringLiteral("@/other.png")}
                                   << always +
                                          QStringList{QStringLiteral(".hidden"), QStringLiteral("a.png")};
        QTest::newRow("paths compare as text")
            << QStringList{QStringLiteral("@//a.png"), QStringLiteral("a.png")} << always;
    }

    void purgeCache() {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, remaining);
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        const QString outside = temp->path() + QStringLiteral("/target.png");
        writeFile(outside);
        for (const QString &name : {QStringLiteral("a.png"), QStringLiteral("b.png"),
                                    QStringLiteral(".hidden"), QStringLiteral("sub/nested.png")})
            writeFile(folder + QLatin1Char('/') + name);
        QVERIFY(QFile::link(outside, folder + QStringLiteral("/link.png")));
        QVERIFY(QFile::link(temp->path() + QStringLiteral("/gone"), folder + QStringLiteral("/broken.lnk")));

        QSet<QString> keepSet;
        for (QString path : keep)
            keepSet.insert(path.replace(QLatin1Char('@'), folder));
        awaitTask(service->purgeCache(keepSet));

        QStringList left =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.sort();
        remaining.sort();
        QCOMPARE(left, remaining);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/sub/nested.png")));
        QVERIFY(QFileInfo::exists(outside)); // removing a link never touches its target
    }

    void purgeCacheCreatesMissingFolder() {
        QVERIFY(!QFileInfo::exists(folder));
        awaitTask(service->purgeCache({}));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(QDir(folder).isEmpty());
    }

    void purgeCacheNeverFails() {
        writeFile(temp->path() + QStringLiteral("/blocker"));
        ScreenshotService blocked(*messenger, temp->path() + QStringLiteral("/blocker/screenshots"), *clock);
        awaitTask(blocked.purgeCache({}));
        QVERIFY(QFileInfo(temp->path() + QStringLiteral("/blocker")).isFile());
    }
};

QTEST_GUILESS_MAIN(TestScreenshotService)
#include "tst_screenshot_service.moc"
