// The host's Wayland handlers against a real compositor: a headless sway with Xwayland (started
// by tests/support/wayland_session.sh), native Wayland windows and X windows on Xwayland.

#include "linux/compositor_idle_source.h"
#include "linux/display_session.h"
#include "linux/foreign_toplevel_watcher.h"
#include "linux/idle_activity_channel_handler.h"
#include "linux/permission_channel_handler.h"
#include "linux/wayland_client.h"
#include "linux/wayland_session.h"
#include "linux/wayland_system_channel_handler.h"

#include "x_test_support.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

QString xwaylandDisplay() {
    return qEnvironmentVariable("VELMORA_XWAYLAND_DISPLAY");
}

// A native Wayland window with the given app_id, ended with the test.
std::unique_ptr<QProcess> openNativeWindow(const QString &appId, const QString &colour) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Qt's Wayland platform complains about sway's keyboard focus events; not ours to read.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.wayland=false"));
    environment.remove(QStringLiteral("DISPLAY"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(WAYLAND_WINDOW), {appId, colour});
    return process;
}

// The same window as an X client on Xwayland.
std::unique_ptr<QProcess> openXwaylandWindow(const QString &colour) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), xwaylandDisplay());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(WAYLAND_WINDOW), {QStringLiteral("unused"), colour});
    return process;
}

void endProcess(QProcess &process) {
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
}

// Key presses to the focused window through the compositor (virtual keyboard), which is input as
// far as the compositor's idle timers are concerned.
// Types `count` keys, one every `gap`, in one virtual keyboard (one process for the whole span:
// a process per key takes the better part of the gap to start on a loaded machine). The event
// loop runs meanwhile, so the compositor's idle reports are taken as they come.
bool typeSpan(QChar key, int count, std::chrono::milliseconds gap) {
    QProcess wtype;
    wtype.start(QStringLiteral("wtype"),
                {QStringLiteral("-d"), QString::number(gap.count()), QString(count, key)});
    if (!wtype.waitForStarted(5000))
        return false;
    const bool ended = QTest::qWaitFor([&wtype] { return wtype.state() == QProcess::NotRunning; },
                                       int(gap.count()) * count + 10000);
    return ended && wtype.exitStatus() == QProcess::NormalExit && wtype.exitCode() == 0;
}

} // namespace

class TestWaylandHost : public QObject {
    Q_OBJECT

    WaylandSession session;
    std::vector<std::unique_ptr<QProcess>> windows;

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            QSKIP("needs a Wayland compositor: run under tests/support/wayland_session.sh");
        QVERIFY2(session.client(), "the compositor does not answer");
    }

    void cleanup() {
        for (auto &window : windows)
            endProcess(*window);
        windows.clear();
    }

    void theSessionIsWaylandDespiteXwayland() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), xwaylandDisplay());
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
        QCOMPARE(detectDisplaySession(environment), DisplaySession::Wayland);
    }

    // The focused native window's app_id, then an Xwayland window's class name through X11, then
    // the native one again when the X window goes.
    void activeApplication() {
        if (xwaylandDisplay().isEmpty())
            QSKIP("Xwayland did not start in this session");
        auto xwayland = std::make_shared<SystemChannelHandler>(
            SystemChannelHandler::Options{defaultXConnector(xwaylandDisplay().toLocal8Bit())});
        WaylandSystemChannelHandler handler({&session, xwayland});
        QVERIFY(session.toplevels() && session.toplevels()->isAvailable());

        windows.push_back(
            openNativeWindow(QStringLiteral("com.velmora.NativeProbe"), QStringLiteral("#2e7d32")));
        QTRY_COMPARE_WITH_TIMEOUT(handler.activeApp(),
                                  std::optional<QString>(QStringLiteral("com.velmora.NativeProbe")), 10000);

        // The same program as an X client on Xwayland: Qt names its X window's class after the program.
        windows.push_back(openXwaylandWindow(QStringLiteral("#c62828")));
        QTRY_COMPARE_WITH_TIMEOUT(handler.activeApp(),
                                  std::optional<QString>(QStringLiteral("wayland_window")), 10000);

        endProcess(*windows.back());
        QTRY_COMPARE_WITH_TIMEOUT(handler.activeApp(),
                                  std::optional<QString>(QStringLiteral("com.velmora.NativeProbe")), 10000);
    }

    // Typing for a few seconds, then nothing: the active seconds come as movements, no keys or
    // clicks, and nothing more once the compositor reports idle.
    void idleNotificationsBecomeActivity() {
        windows.push_back(
            openNativeWindow(QStringLiteral("com.velmora.TypingTarget"), QStringLiteral("#1565c0")));
        QTRY_VERIFY_WITH_TIMEOUT(
            session.toplevels()->activatedAppId() == QStringLiteral("com.velmora.TypingTarget"), 10000);

        const std::shared_ptr<WaylandClient> client = session.client();
        QVERIFY(WaylandIdleSource::isOffered(*client));
        IdleActivityChannelHandler::Options options;
        QString source;
        options.makeWatch = [client, &source]() -> std::unique_ptr<CompositorIdleSource> {
            auto watch = std::make_unique<WaylandIdleSource>(client);
            source = watch->name();
            return watch;
        };
        auto handler = std::make_shared<IdleActivityChannelHandler>(std::move(options));
        Messenger messenger;
        messenger.setStreamHandler(QStringLiteral("com.velmora.input"), handler);
        std::unique_ptr<EventSubscription> subscription(
            messenger.listen(QStringLiteral("com.velmora.input")));
        QSignalSpy events(subscription.get(), &EventSubscription::event);
        // sway 1.7 offers KDE's idle protocol; later versions ext-idle-notify-v1.
        QVERIFY2(source == QLatin1String("ext_idle_notifier_v1") ||
                     source == QLatin1String("org_kde_kwin_idle"),
                 qPrintable(source));

        // Keys every 300 ms for about 4 s.
        constexpr int activeSeconds = 4;
        QVERIFY(typeSpan(QLatin1Char('a'), activeSeconds * 1000 / 300 + 1, std::chrono::milliseconds(300)));
        QTRY_VERIFY_WITH_TIMEOUT(handler->isIdle(), 5000);
        // One more send after idle carries what is left.
        QTest::qWait(1500);
        qint64 movements = 0;
        for (const QList<QVariant> &event : std::as_const(events)) {
            const QVariantMap counts = event.at(0).toMap();
            movements += counts.value(QStringLiteral("mouseMovements")).toLongLong();
            QCOMPARE(counts.value(QStringLiteral("keyboardStrokes")).toLongLong(), 0);
            QCOMPARE(counts.value(QStringLiteral("mouseClicks")).toLongLong(), 0);
        }
        // The active time is what the typing took, give or take the rounding to whole seconds.
        QVERIFY2(movements >= activeSeconds - 1 && movements <= activeSeconds + 1,
                 qPrintable(QString::number(movements)));
        const qsizetype sendsWhenIdle = events.size();
        QTest::qWait(2500);
        QCOMPARE(events.size(), sendsWhenIdle);

        // Input again: counting resumes.
        QVERIFY(typeSpan(QLatin1Char('b'), 8, std::chrono::milliseconds(250)));
        QTRY_VERIFY_WITH_TIMEOUT(events.size() > sendsWhenIdle, 5000);
    }

    // What the permission channel answers for input monitoring on this compositor.
    void accessibilityFollowsTheIdleSource() {
        const std::shared_ptr<WaylandClient> client = session.client();
        PermissionChannelHandler::Options options;
        options.wayland = true;
        options.idleSourceExists = [client](const std::function<void(bool)> &answer) {
            answer(WaylandIdleSource::isOffered(*client));
        };
        Messenger messenger;
        PermissionChannelHandler::registerWith(
            messenger, std::make_shared<PermissionChannelHandler>(std::move(options)));
        QCOMPARE(callChannel(messenger, QStringLiteral("com.velmora.permissions"),
                             QStringLiteral("checkAccessibility"))
                     .value,
                 QVariant(QStringLiteral("granted")));
    }
};

QTEST_GUILESS_MAIN(TestWaylandHost)
#include "tst_wayland_host.moc"
