// The real desktop portal (xdg-desktop-portal with the wlroots backend, PipeWire, WirePlumber) in
// the headless sway of tests/support/wayland_session.sh, as far as it goes on a machine without a
// GPU: xdg-desktop-portal-wlr 0.7 opens the cast session and selects the output, then its Start
// fails ("unable to receive a valid format from wlr_screencopy") under sway's pixman renderer. The
// conversation with the stand-in portal (tst_portal_screenshot_channel_handler) covers the rest.
// With VELMORA_WAYLAND_PORTAL=bare the portal runs without a backend: no screen capture at all.

#include "linux/permission_channel_handler.h"
#include "linux/portal_screenshot_channel_handler.h"
#include "linux/screen_cast_consent.h"
#include "linux/screen_cast_portal.h"

#include "log_capture.h"
#include "x_test_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

class TestWaylandRealPortal : public QObject {
    Q_OBJECT

    QString mode;
    QTemporaryDir folder;
    Messenger messenger;
    std::shared_ptr<ScreenCastPortal> portal;

    ChannelResponse permission(const char *method) {
        return callChannel(messenger, QStringLiteral("com.velmora.permissions"), QString::fromLatin1(method));
    }

private Q_SLOTS:
    void initTestCase() {
        mode = qEnvironmentVariable("VELMORA_WAYLAND_PORTAL");
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || mode.isEmpty())
            QSKIP("needs tests/support/wayland_session.sh with VELMORA_WAYLAND_PORTAL set");
        ScreenCastPortal::Options options;
        options.restoreTokenFile = folder.filePath(QStringLiteral("restore-token"));
        options.timeout = 10s;
        options.consentTimeout = 15s;
        portal = std::make_shared<ScreenCastPortal>(options);
        PortalScreenshotChannelHandler::registerWith(
            messenger, std::make_shared<PortalScreenshotChannelHandler>(portal));
        PermissionChannelHandler::Options permissions;
        permissions.wayland = true;
        permissions.screenCaptureConsent = std::make_shared<ScreenCastConsent>(portal);
        permissions.idleSourceExists = [](const std::function<void(bool)> &answer) {
            answer(true);
        };
        permissions.currentDesktop = QStringLiteral("sway");
        PermissionChannelHandler::registerWith(
            messenger, std::make_shared<PermissionChannelHandler>(std::move(permissions)));
    }

    void permissionAndCapture() {
        QCOMPARE(permission("checkScreenCapture").value, QVariant(QStringLiteral("notDetermined")));
        LogCapture logs;
        const QString requested = permission("requestScreenCapture").value.toString();
        const ChannelResponse capture =
            callChannel(messenger, QStringLiteral("com.velmora.screenshot"), QStringLiteral("capture"),
                        QVariantMap{{QStringLiteral("path"), folder.filePath(QStringLiteral("shot.png"))}});
        QCOMPARE(capture.kind, ChannelResponse::Kind::Success);
        // Neither portal gives a picture here: an empty capture, which the next pass tries again.
        QCOMPARE(capture.value.toStringList(), QStringList());

        if (mode == QLatin1String("bare")) {
            // No ScreenCast and no Screenshot: the user is told what the desktop lacks, and the
            // consent reads as refused, so the onboarding shows it.
            QCOMPARE(requested, QStringLiteral("denied"));
            QCOMPARE(permission("checkScreenCapture").value, QVariant(QStringLiteral("denied")));
            QCOMPARE(logs.count(QStringLiteral(
                         "[Velmora] the portal offers no ScreenCast of monitors: screen capture "
                         "through its Screenshot interface")),
                     1);
            QCOMPARE(logs.count(QStringLiteral(
                         "[Velmora] the desktop portal offers no screen capture on this desktop")),
                     2);
            QCOMPARE(logs.count(QStringLiteral("[Velmora] screen capture was not allowed: ")), 1);
            QVERIFY2(!logs.contains(QStringLiteral("ScreenCast (version")), qPrintable(logs.all()));
            return;
        }
        // The wlroots portal offers ScreenCast and opens the session, but its Start ends with
        // code 2 (an error, not the user's refusal) under a renderer without screencopy formats:
        // the consent stays undetermined rather than refused, and each attempt says so once.
        QCOMPARE(requested, QStringLiteral("notDetermined"));
        QCOMPARE(permission("checkScreenCapture").value, QVariant(QStringLiteral("notDetermined")));
        QCOMPARE(logs.count(
                     QStringLiteral("[Velmora] screen capture through the portal's ScreenCast (version 4)")),
                 1);
        QCOMPARE(logs.count(QStringLiteral("[Velmora] the portal's Start ended with code 2")), 2);
        QVERIFY2(!logs.contains(QStringLiteral("screen capture was not allowed")), qPrintable(logs.all()));
        QVERIFY2(!logs.contains(QStringLiteral("Screenshot")), qPrintable(logs.all()));
        QVERIFY(!portal->hasSession());
    }
};

QTEST_GUILESS_MAIN(TestWaylandRealPortal)
#include "tst_wayland_real_portal.moc"
