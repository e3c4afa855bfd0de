// The host's handlers in a session without a usable X server, as in a Wayland session: every
// channel answers as when the operating system refuses, and nothing fails.

#include "linux/input_monitor_channel_handler.h"
#include "linux/permission_channel_handler.h"
#include "linux/screenshot_channel_handler.h"
#include "linux/system_channel_handler.h"
#include "manual_timer.h"

#include "log_capture.h"
#include "wait.h"
#include "x_test_support.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora;

class TestHostWithoutDisplay : public QObject {
    Q_OBJECT

    Messenger messenger;

private slots:
    void initTestCase() {
        QVERIFY(!XConnection::open().isUsable());
        PermissionChannelHandler::registerWith(messenger);
        SystemChannelHandler::registerWith(messenger);
        ScreenshotChannelHandler::registerWith(messenger);
    }

    void screenshotsAreAnEmptyList() {
        QTemporaryDir dir;
        const QVariantMap arguments{{QStringLiteral("path"), dir.filePath(QStringLiteral("shot.png"))}};
        const ChannelResponse response = callChannel(messenger, QStringLiteral("com.velmora.screenshot"),
                                                     QStringLiteral("capture"), arguments);
        QVERIFY(response.isSuccess());
        QVERIFY(response.value.toStringList().isEmpty());
    }

    void noActiveApp() {
        const ChannelResponse response =
            callChannel(messenger, QStringLiteral("com.velmora.system"), QStringLiteral("getActiveApp"));
        QVERIFY(response.isSuccess());
        QVERIFY(response.value.isNull());
    }

    void captureAndInputAreDenied_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("checkScreenCapture") << "checkScreenCapture";
        QTest::newRow("requestScreenCapture") << "requestScreenCapture";
        QTest::newRow("checkAccessibility") << "checkAccessibility";
        QTest::newRow("requestAccessibility") << "requestAccessibility";
    }

    void captureAndInputAreDenied() {
        QFETCH(QString, method);
        const ChannelResponse response =
            callChannel(messenger, QStringLiteral("com.velmora.permissions"), method);
        QCOMPARE(response.value, QVariant(QStringLiteral("denied")));
    }

    void inputSendsNothingAndSaysWhy() {
        auto timer = std::make_unique<ManualTimer>();
        ManualTimer *flush = timer.get();
        InputMonitorChannelHandler::Options options;
        options.flushTimer = std::move(timer);
        messenger.setStreamHandler(QStringLiteral("com.velmora.input"),
                                   std::make_shared<InputMonitorChannelHandler>(std::move(options)));
        LogCapture logs;
        std::unique_ptr<EventSubscription> subscription(
            messenger.listen(QStringLiteral("com.velmora.input")));
        QSignalSpy events(subscription.get(), &EventSubscription::event);
        flush->fire();
        flush->fire();
        QCOMPARE(logs.count(QStringLiteral("[Velmora] input tap not started — Accessibility not granted")),
                 3);
        // Whatever the handler sent went out through this thread's event queue.
        QVERIFY(drainPostedEvents());
        QCOMPARE(events.count(), 0);
        QVERIFY(subscription->isActive());
    }
};

QTEST_GUILESS_MAIN(TestHostWithoutDisplay)
#include "tst_host_without_display.moc"
