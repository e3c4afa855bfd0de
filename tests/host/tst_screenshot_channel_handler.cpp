#include "linux/screenshot_channel_handler.h"

#include "x_test_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora;

namespace {
const QString channel = QStringLiteral("com.velmora.screenshot");
constexpr quint32 blue = 0x0000ff;
constexpr quint32 red = 0xff0000;
// Two coloured squares near the top corners, away from where other programs centre their windows.
const QRect blueSquare(10, 10, 100, 100);
const QRect redSquare(1170, 10, 100, 100);

QVariantMap pathArgument(const QString &path) {
    return {{QStringLiteral("path"), path}};
}

MonitorSource fixedMonitors(QList<MonitorArea> monitors) {
    return [monitors](const XConnection &) {
        return monitors;
    };
}
} // namespace

class TestScreenshotChannelHandler : public QObject {
    Q_OBJECT

    std::unique_ptr<Messenger> messenger;
    std::unique_ptr<QTemporaryDir> dir;
    // Holds the coloured windows, and keeps the X server from resetting when the handlers leave.
    XConnection x;
    QRect screen;

    void install(ScreenshotChannelHandler::Options options) {
        ScreenshotChannelHandler::registerWith(
            *messenger, std::make_shared<ScreenshotChannelHandler>(std::move(options)));
    }

    ChannelResponse capture(const QVariant &arguments) {
        return callChannel(*messenger, channel, QStringLiteral("capture"), arguments);
    }

    QString base() const { return dir->filePath(QStringLiteral("screenshot_1714548600000.png")); }

private slots:
    void initTestCase() {
        x = XConnection::open();
        QVERIFY2(x.isUsable(), "needs an X server: run under scripts/test-session");
        screen = QRect(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels);
        QVERIFY(screen.contains(redSquare));
        createWindow(x, blueSquare, blue);
        createWindow(x, redSquare, red);
    }

    void init() {
        messenger = std::make_unique<Messenger>();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        ScreenshotChannelHandler::registerWith(*messenger);
    }

    void cleanup() {
        messenger.reset();
        dir.reset();
    }

    void monitorPath_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first display")
            << "/data/screenshots/screenshot_42.png" << 0 << "/data/screenshots/screenshot_42_mon0.png";
        QTest::newRow("second display")
            << "/data/screenshots/screenshot_42.png" << 1 << "/data/screenshots/screenshot_42_mon1.png";
        QTest::newRow("two digits") << "/data/shot.png" << 12 << "/data/shot_mon12.png";
        QTest::newRow("no extension") << "/data/shot" << 2 << "/data/shot_mon2.png";
        QTest::newRow("other extension") << "/data/shot.jpeg" << 0 << "/data/shot_mon0.jpeg";
        QTest::newRow("dot only in a folder") << "/data/v1.2/shot" << 0 << "/data/v1.2/shot_mon0.png";
        QTest::newRow("hidden file") << "/data/.shot" << 0 << "/data/.shot_mon0.png";
        QTest::newRow("trailing dot") << "/data/shot." << 0 << "/data/shot_mon0.png";
        QTest::newRow("two dots") << "/data/shot.tar.png" << 3 << "/data/shot.tar_mon3.png";
    }

    void monitorPath() {
        QFETCH(QString, base);
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(ScreenshotChannelHandler::monitorPath(base, index), expected);
    }

    void badArguments_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::newRow("empty path") << QVariant(pathArgument(QString()));
        QTest::newRow("no path") << QVariant(
            QVariantMap{{QStringLiteral("file"), QStringLiteral("/tmp/a.png")}});
        QTest::newRow("path not a text") << QVariant(QVariantMap{{QStringLiteral("path"), 42}});
        QTest::newRow("not a map") << QVariant(QStringLiteral("/tmp/a.png"));
        QTest::newRow("nothing") << QVariant();
    }

    void badArguments() {
        QFETCH(QVariant, arguments);
        const ChannelResponse response = capture(arguments);
        QCOMPARE(response.kind, ChannelResponse::Kind::Error);
        QCOMPARE(response.errorCode, QStringLiteral("bad_args"));
        QCOMPARE(response.errorMessage, QStringLiteral("Missing 'path'"));
        QVERIFY(!response.errorDetails.isValid());
        QVERIFY(QDir(dir->path()).isEmpty());
    }

    void otherMethodsAreNotImplemented_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("other name") << "captureAll";
        QTest::newRow("other case") << "Capture";
    }

    void otherMethodsAreNotImplemented() {
        QFETCH(QString, method);
        const ChannelResponse response = callChannel(*messenger, channel, method, pathArgument(base()));
        QCOMPARE(response.kind, ChannelResponse::Kind::NotImplemented);
        QVERIFY(QDir(dir->path()).isEmpty());
    }

    void writesOnePngPerMonitorAtItsSize() {
        const QList<MonitorArea> monitors = randrMonitors(x);
        QVERIFY(!monitors.isEmpty());
        const ChannelResponse response = capture(pathArgument(base()));
        QVERIFY(response.isSuccess());
        const QStringList paths = response.value.toStringList();
        QCOMPARE(paths.size(), monitors.size());
        for (int i = 0; i < paths.size(); ++i) {
            QCOMPARE(paths.at(i), dir->filePath(QStringLiteral("screenshot_1714548600000_mon%1.png").arg(i)));
            QImage image;
            QVERIFY(image.load(paths.at(i), "PNG"));
            QCOMPARE(image.size(), monitors.at(i).geometry.size());
            // Only the user may read what was on the screen.
            const QFileDevice::Permissions permissions = QFileInfo(paths.at(i)).permissions();
            QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(permissions & 0x0077, QFileDevice::Permissions());
        }
        // Xvfb has one monitor: the whole screen, with what is on it.
        QCOMPARE(monitors.first().geometry, screen);
        const QImage whole(paths.first());
        QCOMPARE(whole.pixel(blueSquare.center()), qRgb(0, 0, 255));
        QCOMPARE(whole.pixel(redSquare.center()), qRgb(255, 0, 0));
    }

    void cutsEachMonitorFromItsPlace() {
        const QRect left(0, 0, screen.width() / 2, screen.height());
        const QRect right(screen.width() / 2, 0, screen.width() - screen.width() / 2, screen.height());
        install({defaultXConnector(), fixedMonitors({{left, false}, {right, false}})});
        const QStringList paths = capture(pathArgument(base())).value.toStringList();
        QCOMPARE(paths.size(), 2);
        const QImage first(paths.at(0));
        const QImage second(paths.at(1));
        QCOMPARE(first.size(), left.size());
        QCOMPARE(second.size(), right.size());
        QCOMPARE(first.pixel(blueSquare.center()), qRgb(0, 0, 255));
        QCOMPARE(second.pixel(redSquare.center() - right.topLeft()), qRgb(255, 0, 0));
    }

    void primaryMonitorComesFirst() {
        const QRect left(0, 0, 200, 200);
        const QRect middle(500, 0, 100, 100);
        const QRect right(screen.width() - 200, 0, 200, 200);
        install({defaultXConnector(), fixedMonitors({{left, false}, {middle, false}, {right, true}})});
        const QStringList paths = capture(pathArgument(base())).value.toStringList();
        QCOMPARE(paths.size(), 3);
        QCOMPARE(QImage(paths.at(0)).pixel(redSquare.center() - right.topLeft()), qRgb(255, 0, 0));
        QCOMPARE(QImage(paths.at(1)).pixel(blueSquare.center()), qRgb(0, 0, 255));
        QCOMPARE(QImage(paths.at(2)).size(), middle.size());
    }

    void skipsMonitorsThatCannotBeImaged() {
        // The first monitor lies beyond the root window, so the server gives no image of it.
        const QRect outside(screen.width() + 100, 0, 300, 300);
        const QRect inside(0, 0, 300, 300);
        install({defaultXConnector(), fixedMonitors({{outside, false}, {inside, false}})});
        const QStringList paths =
            capture(pathArgument(dir->filePath(QStringLiteral("shot")))).value.toStringList();
        QCOMPARE(paths, QStringList{dir->filePath(QStringLiteral("shot_mon1.png"))});
        QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("shot_mon0.png"))));
    }

    void replacesAnExistingFile() {
        const QString target = dir->filePath(QStringLiteral("screenshot_1714548600000_mon0.png"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("not an image");
        old.close();
        QCOMPARE(capture(pathArgument(base())).value.toStringList().value(0), target);
        QVERIFY(!QImage(target).isNull());
    }

    void nothingToCaptureGivesAnEmptyList_data() {
        QTest::addColumn<bool>("serverReachable");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("hasMonitors");
        QTest::newRow("folder missing") << true << false << true;
        QTest::newRow("no monitor") << true << true << false;
        QTest::newRow("no X server") << false << true << true;
    }

    void nothingToCaptureGivesAnEmptyList() {
        QFETCH(bool, serverReachable);
        QFETCH(bool, folderExists);
        QFETCH(bool, hasMonitors);
        ScreenshotChannelHandler::Options options;
        if (!serverReachable)
            options.connect = [] {
                return XConnection();
            };
        if (!hasMonitors)
            options.monitors = fixedMonitors({});
        install(std::move(options));
        const QString path = folderExists ? base() : dir->filePath(QStringLiteral("missing/shot.png"));
        const ChannelResponse response = capture(pathArgument(path));
        QVERIFY(response.isSuccess());
        QCOMPARE(response.value.typeId(), QMetaType::QStringList);
        QVERIFY(response.value.toStringList().isEmpty());
        QVERIFY(QDir(dir->path()).isEmpty());
    }

    void concurrentCapturesEachWriteTheirOwnFiles() {
        auto first = std::make_shared<ChannelResponse>();
        auto second = std::make_shared<ChannelResponse>();
        messenger->invokeMethod(channel, QStringLiteral("capture"),
                                pathArgument(dir->filePath(QStringLiteral("a.png"))),
                                [first](const ChannelResponse &r) { *first = r; });
        messenger->invokeMethod(channel, QStringLiteral("capture"),
                                pathArgument(dir->filePath(QStringLiteral("b.png"))),
                                [second](const ChannelResponse &r) { *second = r; });
        QTRY_VERIFY_WITH_TIMEOUT(first->isSuccess() && second->isSuccess(), 20000);
        QCOMPARE(first->value.toStringList(), QStringList{dir->filePath(QStringLiteral("a_mon0.png"))});
        QCOMPARE(second->value.toStringList(), QStringList{dir->filePath(QStringLiteral("b_mon0.png"))});
    }
};

QTEST_GUILESS_MAIN(TestScreenshotChannelHandler)
#include "tst_screenshot_channel_handler.moc"
