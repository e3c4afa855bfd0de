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

#include <QImageReader>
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
        PortalScreenshotChannelHandler::registerWith(messenger, std::make_shared<PortalScreenshotChannelHandler>(portal));
        PermissionChannelHandler::Options permissions;
        permissions.wayland = true;
        permissions.screenCaptureConsent = std::make_shared<ScreenCastConsent>(portal);
        permissions.idleSourceExists = [] { return true; };
        permissions.currentDesktop = QStringLiteral("sway");
        PermissionChannelHandler::registerWith(messenger,
                                               std::make_shared<PermissionChannelHandler>(std::move(permissions)));
    }

    void permissionAndCapture() {
        QCOMPARE(permission("checkScreenCapture").value, QVariant(QStringLiteral("notDetermined")));
        LogCapture logs;
        const QString requested = permission("requestScreenCapture").value.toString();
        QVERIFY2(requested == QLatin1String("granted") || requested == QLatin1String("denied") ||
                     requested == QLatin1String("notDetermined"),
                 qPrintable(requested));
        qInfo().noquote() << "the real portal's consent answer:" << requested;

        const ChannelResponse capture = callChannel(messenger, QStringLiteral("com.velmora.screenshot"),
                                                    QStringLiteral("capture"),
                                                    QVariantMap{{QStringLiteral("path"), folder.filePath(QStringLiteral("shot.png"))}});
        QCOMPARE(capture.kind, ChannelResponse::Kind::Success);
        const QStringList files = capture.value.toStringList();
        qInfo().noquote() << "the real portal's capture:" << files << logs.texts().join(QLatin1String(" | "));
        if (mode == QLatin1String("bare")) {
            // A portal without ScreenCast or Screenshot: nothing captured, and "denied".
            QVERIFY(files.isEmpty());
            QCOMPARE(requested, QStringLiteral("denied"));
            QCOMPARE(permission("checkScreenCapture").value, QVariant(QStringLiteral("denied")));
            QVERIFY2(logs.contains(QStringLiteral("[Velmora]")), qPrintable(logs.all()));
            return;
        }
        // Where the cast does run, each picture is a whole output of the session.
        for (const QString &file : files) {
            QImageReader reader(file);
            QCOMPARE(reader.format(), QByteArray("png"));
            QCOMPARE(reader.size(), QSize(1280, 720));
        }
        if (files.isEmpty())
            QVERIFY2(logs.contains(QStringLiteral("[Velmora]")), qPrintable(logs.all()));
    }
};

QTEST_GUILESS_MAIN(TestWaylandRealPortal)
#include "tst_wayland_real_portal.moc"
