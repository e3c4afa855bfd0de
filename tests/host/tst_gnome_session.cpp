// GNOME as people run it, in the headless session of tests/support/gnome_session.sh: the real
// Mutter, PipeWire and the desktop portal with its GNOME backend. The portal's own "Screen Share"
// dialog is answered over the accessibility bus (gnome_share_dialog.py), as a person would.

#include "linux/compositor_idle_source.h"
#include "linux/idle_activity_channel_handler.h"
#include "linux/service_presence.h"
#include "linux/wayland_client.h"

#include "portal_capture_host.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// What the test windows show, one full screen on each monitor: a colour of its own, and a white
// square in the top left corner.
const QList<QColor> windowColours{QColor(0x33, 0x66, 0xcc), QColor(0xcc, 0x66, 0x33)};

// The host's side of screen capture, as the program composes it, over one restore-token file.
struct CaptureHost : PortalCaptureHost {
    explicit CaptureHost(const QString &tokenFile) : PortalCaptureHost(tokenFile, QStringLiteral("GNOME")) {}
};

// Key presses through Mutter's remote desktop interface: input as the compositor sees a
// keyboard's, so its idle monitor counts it.
class MutterKeyboard {
public:
    bool open() {
        QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                           service, QStringLiteral("CreateSession")));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        session = reply.arguments().value(0).value<QDBusObjectPath>().path();
        reply = bus.call(
            QDBusMessage::createMethodCall(service, session, sessionInterface, QStringLiteral("Start")));
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    void pressShift() {
        for (const bool pressed : {true, false}) {
            QDBusMessage key = QDBusMessage::createMethodCall(service, session, sessionInterface,
                                                              QStringLiteral("NotifyKeyboardKeysym"));
            key << uint(0xffe1) << pressed;
            bus.call(key);
        }
    }
    ~MutterKeyboard() {
        if (!session.isEmpty())
            bus.call(
                QDBusMessage::createMethodCall(service, session, sessionInterface, QStringLiteral("Stop")));
    }

private:
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    const QString sessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
    QString session;
};

} // namespace

class TestGnomeSession : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // The virtual monitors' sizes, each of its own.
    QList<QSize> monitors;
    std::vector<std::unique_ptr<QProcess>> windows;
    PortalDialogDriver dialogs;

    int shownDialogs() { return dialogs.shownDialogs(); }

    // One picture per virtual monitor, at its size, with that monitor's test window on it.
    void checkPictures(const QStringList &files) {
        QCOMPARE(files.size(), monitors.size());
        QList<QSize> seen;
        for (const QString &file : files) {
            QImageReader reader(file);
            QCOMPARE(reader.format(), QByteArray("png"));
            const QImage image = reader.read();
            const qsizetype monitor = monitors.indexOf(image.size());
            QVERIFY2(monitor >= 0, qPrintable(file));
            seen.append(image.size());
            const QColor colour = windowColours.at(monitor);
            const QSize size = image.size();
            QCOMPARE(image.pixelColor(size.width() / 2, size.height() / 2), colour);
            QCOMPARE(image.pixelColor(size.width() - 2, size.height() - 2), colour);
            QCOMPARE(image.pixelColor(10, 10), QColor(Qt::white));
            QCOMPARE(image.pixelColor(80, 80), colour);
        }
        std::sort(seen.begin(), seen.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QList<QSize> expected = monitors;
        std::sort(expected.begin(), expected.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(seen, expected);
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VELMORA_GNOME_WIDTH"))
            QSKIP("needs tests/support/gnome_session.sh");
        for (const QString &monitor :
             qEnvironmentVariable("VELMORA_GNOME_MONITORS").split(QLatin1Char(' '))) {
            const QStringList sides = monitor.split(QLatin1Char('x'));
            QCOMPARE(sides.size(), 2);
            monitors.append(QSize(sides[0].toInt(), sides[1].toInt()));
        }
        // Sizes tell the pictures apart.
        QVERIFY(monitors.size() <= windowColours.size());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        for (qsizetype i = 0; i < monitors.size(); ++i) {
            auto &window = windows.emplace_back(std::make_unique<QProcess>());
            window->setProcessEnvironment(environment);
            window->start(QStringLiteral(WAYLAND_WINDOW),
                          {QStringLiteral("velmora.test.pattern%1").arg(i), windowColours.at(i).name(),
                           QStringLiteral("fullscreen"), QString::number(i)});
            QVERIFY(window->waitForStarted());
            // Captured once its first frame is drawn.
            QVERIFY(window->waitForReadyRead(10000));
            QVERIFY2(window->readAllStandardOutput().contains("painted"),
                     window->readAllStandardError().constData());
        }

        dialogs.process.start(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral(DIALOG_DRIVER), QStringLiteral("share")});
        QVERIFY(dialogs.process.waitForStarted());
    }

    void cleanupTestCase() {
        dialogs.process.kill();
        dialogs.process.waitForFinished();
        for (const std::unique_ptr<QProcess> &window : windows) {
            window->kill();
            window->waitForFinished();
        }
    }

    // The dialog once; every later start, in this run or the next, from the restore token.
    void consentOnceThenRestoredWithoutDialog() {
        const QString tokenFile = folder.filePath(QStringLiteral("consent"));
        {
            CaptureHost host(tokenFile);
            QCOMPARE(host.permission("checkScreenCapture"), QStringLiteral("notDetermined"));
            QCOMPARE(host.permission("requestScreenCapture"), QStringLiteral("granted"));
            QCOMPARE(shownDialogs(), 1);
            QVERIFY(!readFile(tokenFile).isEmpty());

            checkPictures(host.capture(folder.filePath(QStringLiteral("first.png"))));
            // Nothing to capture for a while: the desktop no longer shows the screen as shared.
            host.portal->release();
            QVERIFY(!host.portal->hasSession());
            checkPictures(host.capture(folder.filePath(QStringLiteral("again.png"))));
            QCOMPARE(shownDialogs(), 1);
        }
        // The next run of the program.
        CaptureHost restarted(tokenFile);
        QCOMPARE(restarted.permission("checkScreenCapture"), QStringLiteral("granted"));
        checkPictures(restarted.capture(folder.filePath(QStringLiteral("restarted.png"))));
        QCOMPARE(shownDialogs(), 1);
        // What the portal handed back this time is kept (GNOME's hands back the same one).
        QVERIFY(!readFile(tokenFile).isEmpty());
    }

    // A token the portal no longer knows: it asks again, once, during an unattended capture, and
    // the new consent is kept.
    void aStaleTokenAsksOnceThenKeepsTheNewOne() {
        const QString tokenFile = folder.filePath(QStringLiteral("stale"));
        QVERIFY(writeStaleToken(tokenFile));
        const int before = shownDialogs();
        CaptureHost host(tokenFile);
        QCOMPARE(host.permission("checkScreenCapture"), QStringLiteral("granted"));
        checkPictures(host.capture(folder.filePath(QStringLiteral("stale.png"))));
        QCOMPARE(shownDialogs(), before + 1);
        const QString newToken = readFile(tokenFile);
        QVERIFY(!newToken.isEmpty());
        QVERIFY(newToken != QLatin1String(staleRestoreToken));

        host.portal->closeSession();
        CaptureHost restarted(tokenFile);
        QCOMPARE(restarted.capture(folder.filePath(QStringLiteral("after-stale.png"))).size(),
                 monitors.size());
        QCOMPARE(shownDialogs(), before + 1);
    }

    // Mutter's idle monitor, met through the host's choice of idle source: seconds of typing count
    // as active seconds, the quiet after them does not.
    void activeSecondsFromMutterIdleMonitor() {
        const std::shared_ptr<WaylandClient> client = WaylandClient::connect();
        QVERIFY(client);
        // As the host finds it: asked of the bus, answered later.
        ServicePresence mutter(QDBusConnection::sessionBus(),
                               QString::fromLatin1(MutterIdleSource::defaultService));
        QTRY_COMPARE(mutter.isPresent(), std::optional<bool>(true));
        const std::unique_ptr<CompositorIdleSource> chosen =
            makeCompositorIdleSource(client, QDBusConnection::sessionBus(), mutter.isPresent() == true);
        QVERIFY(chosen);
        QCOMPARE(chosen->name(), QStringLiteral("org.gnome.Mutter.IdleMonitor"));

        MutterKeyboard keyboard;
        QVERIFY(keyboard.open());
        IdleActivityChannelHandler::Options options;
        options.makeWatch = [client] {
            return makeCompositorIdleSource(client, QDBusConnection::sessionBus(), true);
        };
        auto handler = std::make_shared<IdleActivityChannelHandler>(std::move(options));
        Messenger messenger;
        const QString channel = QStringLiteral("com.velmora.input");
        messenger.setStreamHandler(channel, handler);
        std::unique_ptr<EventSubscription> subscription(messenger.listen(channel));
        QSignalSpy events(subscription.get(), &EventSubscription::event);
        const auto activeSeconds = [&events] {
            qint64 total = 0;
            for (const QList<QVariant> &event : events)
                total += event.value(0).toMap().value(QStringLiteral("activeSeconds")).toLongLong();
            return total;
        };

        // Four seconds of typing, a key every 200 ms.
        QTimer typing;
        int presses = 0;
        connect(&typing, &QTimer::timeout, this, [&] {
            keyboard.pressShift();
            if (++presses == 20)
                typing.stop();
        });
        keyboard.pressShift();
        typing.start(200);
        QTRY_VERIFY_WITH_TIMEOUT(!typing.isActive(), 10000);
        // The monitor reports idle a second after the last key.
        QTRY_VERIFY_WITH_TIMEOUT(handler->isIdle(), 5000);
        handler->flush();
        QCoreApplication::sendPostedEvents();
        const qint64 typed = activeSeconds();
        QVERIFY2(typed >= 3 && typed <= 5, qPrintable(QString::number(typed)));

        // Idle: the flushes of the next two seconds add nothing.
        QTest::qWait(2100);
        handler->flush();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(activeSeconds(), typed);
    }
};

QTEST_MAIN(TestGnomeSession)
#include "tst_gnome_session.moc"
