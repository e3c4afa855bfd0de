#include "linux/permission_channel_handler.h"

#include "log_capture.h"
#include "x_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora;

namespace {
const QString channel = QStringLiteral("com.velmora.permissions");

void makeProgram(const QString &path, bool executable) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner;
    QVERIFY(file.setPermissions(permissions));
}
// The desktop portal's consent as the test sets it; a request turns "notDetermined" into the
// user's answer.
class ScriptedConsent final : public ScreenCaptureConsent {
public:
    QString current = QStringLiteral("notDetermined");
    QString userAnswer = QStringLiteral("granted");
    int requests = 0;
    QString state() const override { return current; }
    void request(std::function<void(const QString &)> done) override {
        ++requests;
        if (current == QLatin1String("notDetermined"))
            current = userAnswer;
        done(current);
    }
};
} // namespace

class TestPermissionChannelHandler : public QObject {
    Q_OBJECT

    // Open for the whole run: an X server resets itself when its last client leaves.
    XConnection keeper;
    std::unique_ptr<Messenger> messenger;
    std::unique_ptr<QTemporaryDir> browsers;

    void install(XConnector connect = defaultXConnector()) {
        PermissionChannelHandler::Options options;
        options.connect = std::move(connect);
        options.browserSearchPaths = {browsers->path()};
        PermissionChannelHandler::registerWith(
            *messenger, std::make_shared<PermissionChannelHandler>(std::move(options)));
    }

    ChannelResponse call(const QString &method) { return callChannel(*messenger, channel, method); }

private slots:
    void initTestCase() {
        keeper = XConnection::open();
        QVERIFY2(keeper.isUsable(), "needs an X server: run under scripts/test-session");
    }

    void init() {
        messenger = std::make_unique<Messenger>();
        browsers = std::make_unique<QTemporaryDir>();
        install();
    }

    void cleanup() {
        messenger.reset();
        browsers.reset();
    }

    void answersOnAnX11Session_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("answer");
        QTest::newRow("check screen capture") << "checkScreenCapture"
                                              << "granted";
        QTest::newRow("request screen capture") << "requestScreenCapture"
                                                << "granted";
        QTest::newRow("check input monitoring") << "checkAccessibility"
                                                << "granted";
        QTest::newRow("request input monitoring") << "requestAccessibility"
                                                  << "granted";
        QTest::newRow("check automation, no browser") << "checkAutomation"
                                                      << "notDetermined";
        QTest::newRow("request automation, no browser") << "requestAutomation"
                                                        << "notDetermined";
    }

    void answersOnAnX11Session() {
        QFETCH(QString, method);
        QFETCH(QString, answer);
        LogCapture logs;
        const ChannelResponse response = call(method);
        QVERIFY(response.isSuccess());
        QCOMPARE(response.value, QVariant(answer));
        QCOMPARE(logs.count(QStringLiteral("[Velmora] permission method called: ") + method), 1);
        // Nothing was refused, so there is nothing to advise.
        QCOMPARE(logs.count(QStringLiteral("[Velmora]")), 1);
    }

    void automationFollowsInstalledBrowsers_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("answer");
        QTest::newRow("firefox") << "firefox" << true << "granted";
        QTest::newRow("firefox-esr") << "firefox-esr" << true << "granted";
        QTest::newRow("google-chrome") << "google-chrome" << true << "granted";
        QTest::newRow("chromium") << "chromium" << true << "granted";
        QTest::newRow("google-chrome-stable") << "google-chrome-stable" << true << "granted";
        QTest::newRow("not executable") << "firefox" << false << "notDetermined";
        QTest::newRow("another browser") << "epiphany" << true << "notDetermined";
    }

    void automationFollowsInstalledBrowsers() {
        QFETCH(QString, program);
        QFETCH(bool, executable);
        QFETCH(QString, answer);
        makeProgram(browsers->filePath(program), executable);
        QCOMPARE(call(QStringLiteral("checkAutomation")).value, QVariant(answer));
        QCOMPARE(call(QStringLiteral("requestAutomation")).value, QVariant(answer));
    }

    void withoutAnXServerEverythingIsDenied_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("advice");
        QTest::newRow("check screen capture") << "checkScreenCapture" << QString();
        QTest::newRow("check input monitoring") << "checkAccessibility" << QString();
        QTest::newRow("request screen capture") << "requestScreenCapture"
                                                << "[Velmora] screen capture is not available";
        QTest::newRow("request input monitoring") << "requestAccessibility"
                                                  << "[Velmora] input activity cannot be counted";
    }

    void withoutAnXServerEverythingIsDenied() {
        QFETCH(QString, method);
        QFETCH(QString, advice);
        install([] { return XConnection(); });
        LogCapture logs;
        QCOMPARE(call(method).value, QVariant(QStringLiteral("denied")));
        if (advice.isEmpty()) {
            QCOMPARE(logs.count(QStringLiteral("[Velmora]")), 1);
        } else {
            QCOMPARE(logs.count(advice), 1);
            QVERIFY(logs.contains(QStringLiteral("Sign in to an X11 session")));
        }
    }

    // A Wayland session: the portal's consent and the idle source answer, never the X server
    // (Xwayland's root window would hand out images of nothing but its own clients).
    void answersOnAWaylandSession_data() {
        QTest::addColumn<QString>("userAnswer");
        QTest::addColumn<bool>("idleSource");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("adviceFragment");
        QTest::newRow("consent given, idle source") << "granted" << true << "sway" << QString();
        QTest::newRow("refused on GNOME, no idle source") << "denied" << false << "GNOME"
                                                          << "Settings > Apps > Velmora > Screen Sharing";
        QTest::newRow("refused on KDE") << "denied" << true << "KDE"
                                        << "System Settings > Application Permissions";
        QTest::newRow("refused on sway") << "denied" << true << "sway"
                                         << "xdg-desktop-portal-wlr";
    }
    void answersOnAWaylandSession() {
        QFETCH(QString, userAnswer);
        QFETCH(bool, idleSource);
        QFETCH(QString, desktop);
        QFETCH(QString, adviceFragment);
        auto consent = std::make_shared<ScriptedConsent>();
        consent->userAnswer = userAnswer;
        PermissionChannelHandler::Options options;
        options.connect = defaultXConnector(); // a working X server, which must not be asked
        options.browserSearchPaths = {browsers->path()};
        options.wayland = true;
        options.screenCaptureConsent = consent;
        options.idleSourceExists = [idleSource](const std::function<void(bool)> &answer) {
            answer(idleSource);
        };
        options.currentDesktop = desktop;
        PermissionChannelHandler::registerWith(
            *messenger, std::make_shared<PermissionChannelHandler>(std::move(options)));
        LogCapture logs;
        QCOMPARE(call(QStringLiteral("checkScreenCapture")).value, QVariant(QStringLiteral("notDetermined")));
        QCOMPARE(consent->requests, 0);
        QCOMPARE(call(QStringLiteral("requestScreenCapture")).value, QVariant(userAnswer));
        QCOMPARE(consent->requests, 1);
        QCOMPARE(call(QStringLiteral("checkScreenCapture")).value, QVariant(userAnswer));
        const QString input = idleSource ? QStringLiteral("granted") : QStringLiteral("denied");
        QCOMPARE(call(QStringLiteral("checkAccessibility")).value, QVariant(input));
        QCOMPARE(call(QStringLiteral("requestAccessibility")).value, QVariant(input));
        if (!adviceFragment.isEmpty())
            QVERIFY2(logs.contains(adviceFragment), qPrintable(logs.all()));
        QCOMPARE(logs.contains(QStringLiteral("[Velmora] activity cannot be measured")), !idleSource);
        QVERIFY(!logs.contains(QStringLiteral("screen capture is not available: the display server")));
    }

    void otherMethodsAreLoggedAndNotImplemented_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("notifications") << "checkNotifications";
        QTest::newRow("other case") << "checkscreencapture";
    }

    void otherMethodsAreLoggedAndNotImplemented() {
        QFETCH(QString, method);
        LogCapture logs;
        QCOMPARE(call(method).kind, ChannelResponse::Kind::NotImplemented);
        QCOMPARE(logs.texts(), QStringList{QStringLiteral("[Velmora] permission method called: ") + method});
    }

    void answersAfterTheHandlerReturns_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("known") << "checkAccessibility";
        QTest::newRow("unknown") << "checkCamera";
    }

    void answersAfterTheHandlerReturns() {
        QFETCH(QString, method);
        auto handler = std::make_shared<PermissionChannelHandler>();
        auto answeredInside = std::make_shared<bool>(true);
        messenger->setMethodCallHandler(
            channel, [handler, answeredInside](const MethodCall &c, const MethodResult &r) {
                handler->handle(c, r);
                *answeredInside = r.isAnswered();
            });
        const ChannelResponse response = call(method);
        QVERIFY(!*answeredInside);
        QVERIFY(response.kind != ChannelResponse::Kind::NoHandler);
    }
};

QTEST_GUILESS_MAIN(TestPermissionChannelHandler)
#include "tst_permission_channel_handler.moc"
