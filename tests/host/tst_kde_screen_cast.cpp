// Screen capture on KDE Plasma as people run it, in the headless session of
// tests/support/kde_session.sh with two virtual monitors: the real KWin (its screen casts over
// zkde_screencast_unstable_v1), PipeWire and the desktop portal with its KDE backend. The portal's
// own "Screen Sharing" dialog is answered as a person would (kde_share_dialog.py): found over the
// accessibility bus, its screens clicked with the pointer through KWin's fake-input protocol.
//
// KWin 5.27's virtual outputs never announce a rendered frame (its Output::outputChange, which the
// DRM and nested backends emit), and that is what its monitor casts wait for: the cast session
// and one stream per monitor are there, but no frame ever comes. So here the consent, the restore
// token and the session are checked against the real portal, the frame reader against KWin's own
// cast buffers (a window's cast, which KWin feeds from the window's damage), and a monitor capture
// for what the program does when the frames do not come.

#include "linux/pipewire_frame_reader.h"
#include "platform/desktop_portal.h"

#include "log_capture.h"
#include "native_wayland_window.h"
#include "portal_capture_host.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>

#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");

struct CaptureHost : PortalCaptureHost {
    explicit CaptureHost(const QString &tokenFile) : PortalCaptureHost(tokenFile, QStringLiteral("KDE")) {}
};

// One call to the portal, waited for to its end.
std::unique_ptr<PortalCall> askPortal(const QString &method, const QVariantList &arguments,
                                      bool throughRequest) {
    auto call = std::make_unique<PortalCall>(QDBusConnection::sessionBus(), desktop_portal::service());
    QDBusMessage message = QDBusMessage::createMethodCall(desktop_portal::service(), desktop_portal::path(),
                                                          screenCastInterface, method);
    QVariantList withToken = arguments;
    QString request;
    if (throughRequest) {
        const QString token = desktop_portal::nextToken();
        request = desktop_portal::requestPath(QDBusConnection::sessionBus(), token);
        QVariantMap options = withToken.takeLast().toMap();
        options.insert(QStringLiteral("handle_token"), token);
        withToken.append(options);
    }
    message.setArguments(withToken);
    call->send(message, request, 60s);
    if (!QTest::qWaitFor([&call] { return call->outcome() != PortalCall::Outcome::Pending; }, 70000))
        qWarning() << "no answer to" << method;
    return call;
}

} // namespace

class TestKdeScreenCast : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    int monitors = 0;
    PortalDialogDriver dialogs;

    int shownDialogs() { return dialogs.shownDialogs(); }

    // The session the consent opened covers every monitor: one stream each.
    void checkSessionOverEveryMonitor(const LogCapture &log, CaptureHost &host) {
        QVERIFY(host.portal->hasSession());
        QCOMPARE(log.count(QStringLiteral("screen cast session open with %1 stream(s)").arg(monitors)), 1);
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VELMORA_KDE_SESSION"))
            QSKIP("needs tests/support/kde_session.sh");
        monitors = qEnvironmentVariableIntValue("VELMORA_KDE_OUTPUTS");
        QVERIFY(monitors >= 1);
        dialogs.process.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(DIALOG_DRIVER), QStringLiteral(KWIN_CLICK), QStringLiteral("share")});
        QVERIFY(dialogs.process.waitForStarted());
    }

    void cleanupTestCase() {
        dialogs.process.kill();
        dialogs.process.waitForFinished();
    }

    // The dialog once, where every monitor is chosen; every later session, in this run or the
    // next, from the restore token.
    void consentOnceThenRestoredWithoutDialog() {
        const QString tokenFile = folder.filePath(QStringLiteral("consent"));
        {
            CaptureHost host(tokenFile);
            QCOMPARE(host.permission("checkScreenCapture"), QStringLiteral("notDetermined"));
            LogCapture log;
            QCOMPARE(host.permission("requestScreenCapture"), QStringLiteral("granted"));
            QCOMPARE(shownDialogs(), 1);
            QVERIFY(!readFile(tokenFile).isEmpty());
            checkSessionOverEveryMonitor(log, host);

            // Nothing to capture for a while: the desktop no longer shows the screen as shared.
            host.portal->release();
            QVERIFY(!host.portal->hasSession());
            log.clear();
            QCOMPARE(host.permission("requestScreenCapture"), QStringLiteral("granted"));
            checkSessionOverEveryMonitor(log, host);
            QCOMPARE(shownDialogs(), 1);
        }
        // The next run of the program.
        CaptureHost restarted(tokenFile);
        QCOMPARE(restarted.permission("checkScreenCapture"), QStringLiteral("granted"));
        LogCapture log;
        QCOMPARE(restarted.permission("requestScreenCapture"), QStringLiteral("granted"));
        checkSessionOverEveryMonitor(log, restarted);
        QCOMPARE(shownDialogs(), 1);
        // What the portal handed back this time is kept (KDE's hands back the same one).
        QVERIFY(!readFile(tokenFile).isEmpty());
    }

    // A token the portal no longer knows: it asks again, once, and the new consent is kept.
    void aStaleTokenAsksOnceThenKeepsTheNewOne() {
        const QString tokenFile = folder.filePath(QStringLiteral("stale"));
        QVERIFY(writeStaleToken(tokenFile));
        const int before = shownDialogs();
        {
            CaptureHost host(tokenFile);
            QCOMPARE(host.permission("checkScreenCapture"), QStringLiteral("granted"));
            LogCapture log;
            QCOMPARE(host.permission("requestScreenCapture"), QStringLiteral("granted"));
            QCOMPARE(shownDialogs(), before + 1);
            checkSessionOverEveryMonitor(log, host);
        }
        const QString newToken = readFile(tokenFile);
        QVERIFY(!newToken.isEmpty());
        QVERIFY(newToken != QLatin1String(staleRestoreToken));

        CaptureHost restarted(tokenFile);
        LogCapture log;
        QCOMPARE(restarted.permission("requestScreenCapture"), QStringLiteral("granted"));
        checkSessionOverEveryMonitor(log, restarted);
        QCOMPARE(shownDialogs(), before + 1);
    }

    // The monitor casts of KWin's virtual outputs bring no frame (see the top of this file): the
    // capture ends empty within its bound, the session it waited on is dropped, and the next one
    // opens again from the restore token, without a dialog. Once KWin does send frames here, the
    // capture is expected to pass, and its pictures are to be checked as on GNOME.
    void aMonitorCaptureWithoutFramesEndsEmptyAndTheConsentStays() {
        const QString tokenFile = folder.filePath(QStringLiteral("consent"));
        QVERIFY(!readFile(tokenFile).isEmpty());
        const int before = shownDialogs();
        CaptureHost host(tokenFile);
        LogCapture log;
        // The session open first (from the token), so the capture waits for frames alone, within
        // the capture's own bound.
        QCOMPARE(host.permission("requestScreenCapture"), QStringLiteral("granted"));
        checkSessionOverEveryMonitor(log, host);
        const QStringList files = host.capture(folder.filePath(QStringLiteral("monitors.png")));
        QEXPECT_FAIL("", "KWin 5.27's virtual outputs never announce a rendered frame to their casts",
                     Continue);
        QCOMPARE(files.size(), monitors);
        QVERIFY(log.contains(QStringLiteral("screen cast: no frame in time")));
        QVERIFY(!host.portal->hasSession());
        QCOMPARE(host.permission("checkScreenCapture"), QStringLiteral("granted"));
        QVERIFY(!readFile(tokenFile).isEmpty());

        log.clear();
        QCOMPARE(host.permission("requestScreenCapture"), QStringLiteral("granted"));
        checkSessionOverEveryMonitor(log, host);
        QCOMPARE(shownDialogs(), before);
    }

    // KWin's own cast buffers (shared memory, BGRA, its buffer and meta parameters) through the
    // program's frame reader: a window's cast, which KWin does feed here, chosen in the same
    // dialog.
    void theFrameReaderTakesKWinsCastBuffers() {
        // KWin casts a window's frames as the window draws (a window that stays as it is gets
        // none once the cast is linked): this one draws all the time.
        NativeWaylandWindow window(QStringLiteral("velmora.test.cast"), true);
        QVERIFY(window.started());
        const int before = shownDialogs();

        std::unique_ptr<PortalCall> created = askPortal(
            QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("session_handle_token"), desktop_portal::nextToken()}}}, true);
        QCOMPARE(created->outcome(), PortalCall::Outcome::Answered);
        QCOMPARE(created->code(), 0u);
        const QString handle = created->results().value(QStringLiteral("session_handle")).toString();
        PortalSession session(QDBusConnection::sessionBus(), desktop_portal::service(), handle);
        const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(handle));

        // Windows (2), the cursor hidden (1).
        std::unique_ptr<PortalCall> selected = askPortal(
            QStringLiteral("SelectSources"),
            {sessionPath, QVariantMap{{QStringLiteral("types"), 2u}, {QStringLiteral("cursor_mode"), 1u}}},
            true);
        QCOMPARE(selected->outcome(), PortalCall::Outcome::Answered);
        QCOMPARE(selected->code(), 0u);
        std::unique_ptr<PortalCall> started =
            askPortal(QStringLiteral("Start"), {sessionPath, QString(), QVariantMap()}, true);
        QCOMPARE(started->outcome(), PortalCall::Outcome::Answered);
        QCOMPARE(started->code(), 0u);
        QCOMPARE(shownDialogs(), before + 1);
        const QDBusArgument streams =
            started->results().value(QStringLiteral("streams")).value<QDBusArgument>();
        quint32 node = 0;
        streams.beginArray();
        QVariantMap properties;
        streams.beginStructure();
        streams >> node >> properties;
        streams.endStructure();
        streams.endArray();
        QVERIFY(node != 0);

        std::unique_ptr<PortalCall> remote =
            askPortal(QStringLiteral("OpenPipeWireRemote"), {sessionPath, QVariantMap()}, false);
        QCOMPARE(remote->outcome(), PortalCall::Outcome::Answered);
        const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(remote->reply().arguments().value(0));
        QVERIFY(fd.isValid());
        PipeWireFrameReader reader(
            std::make_shared<PipeWireConnection>(::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3)), {node});
        reader.start();
        QTRY_VERIFY_WITH_TIMEOUT(reader.isFinished(), 15000);
        QVERIFY2(reader.failure().isEmpty(), qPrintable(reader.failure()));
        const QImage picture = reader.images().value(0);
        // The helper's window: 400×300 of one colour.
        QCOMPARE(picture.size(), QSize(400, 300));
        for (const QPoint &point : {QPoint(200, 150), QPoint(1, 1), QPoint(398, 298)})
            QCOMPARE(picture.pixelColor(point), QColor(0x33, 0x66, 0xcc));
    }
};

QTEST_MAIN(TestKdeScreenCast)
#include "tst_kde_screen_cast.moc"
