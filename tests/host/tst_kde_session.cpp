// KDE Plasma's window manager as people run it: the real KWin (its Wayland compositor, headless,
// in tests/support/kde_session.sh) with its scripting interface and its idle protocols.

#include "linux/compositor_idle_source.h"
#include "linux/idle_activity_channel_handler.h"
#include "linux/kwin_active_window.h"
#include "linux/wayland_client.h"
#include "platform/messenger.h"

#include "kwin_fake_input.h"
#include "native_wayland_window.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

QDBusMessage scripting(const QString &method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                          QStringLiteral("org.kde.kwin.Scripting"), method);
}

bool scriptLoaded(QDBusConnection bus) {
    QDBusMessage ask = scripting(QStringLiteral("isScriptLoaded"));
    ask << QString::fromLatin1(KWinActiveWindow::pluginName);
    const QDBusMessage reply = bus.call(ask);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

} // namespace

class TestKdeSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VELMORA_KDE_SESSION"))
            QSKIP("needs tests/support/kde_session.sh");
        KWinActiveWindow kwin(QDBusConnection::sessionBus());
        QTRY_COMPARE(kwin.isOffered(), std::optional<bool>(true));
    }

    // The first run: the script loads, and a window that gets the focus is named by its app id.
    void activeApplicationOfAFocusedNativeWindow() {
        KWinActiveWindow kwin(QDBusConnection::sessionBus());
        kwin.start();
        QTRY_VERIFY_WITH_TIMEOUT(!kwin.isStarting(), 10000);
        QVERIFY(kwin.isStarted());
        NativeWaylandWindow first(QStringLiteral("velmora.test.first"));
        QVERIFY(first.started());
        QTRY_COMPARE_WITH_TIMEOUT(kwin.activeClass(),
                                  std::optional<QString>(QStringLiteral("velmora.test.first")), 10000);
        NativeWaylandWindow second(QStringLiteral("velmora.test.second"));
        QVERIFY(second.started());
        QTRY_COMPARE_WITH_TIMEOUT(kwin.activeClass(),
                                  std::optional<QString>(QStringLiteral("velmora.test.second")), 10000);
    }

    // An earlier run ended without unloading its script (it was killed): KWin still holds a
    // script of that name, reporting to a connection that is gone, and refuses to load another
    // under it. The next run takes its place.
    void aScriptLeftLoadedByAnEarlierRun() {
        // The run before this one (the test above) unloaded its script on the way out.
        QTRY_VERIFY_WITH_TIMEOUT(!scriptLoaded(QDBusConnection::sessionBus()), 5000);
        // What the earlier run loaded: the same script, reporting to its connection, now gone.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("earlier.js"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(KWinActiveWindow::script(QStringLiteral(":1.9999")).toUtf8());
        }
        QDBusMessage load = scripting(QStringLiteral("loadScript"));
        load << path << QString::fromLatin1(KWinActiveWindow::pluginName);
        const QDBusMessage loaded = QDBusConnection::sessionBus().call(load);
        QCOMPARE(loaded.type(), QDBusMessage::ReplyMessage);
        QVERIFY(loaded.arguments().value(0).toInt() >= 0);
        QCOMPARE(QDBusConnection::sessionBus().call(scripting(QStringLiteral("start"))).type(),
                 QDBusMessage::ReplyMessage);
        // KWin refuses a second script of that name as long as the first is there.
        const QDBusMessage twice = QDBusConnection::sessionBus().call(load);
        QCOMPARE(twice.arguments().value(0).toInt(), -1);
        QVERIFY(scriptLoaded(QDBusConnection::sessionBus()));

        KWinActiveWindow kwin(QDBusConnection::sessionBus());
        kwin.start();
        QTRY_VERIFY_WITH_TIMEOUT(!kwin.isStarting(), 10000);
        QVERIFY(kwin.isStarted());
        NativeWaylandWindow window(QStringLiteral("velmora.test.after-restart"));
        QVERIFY(window.started());
        QTRY_COMPARE_WITH_TIMEOUT(
            kwin.activeClass(), std::optional<QString>(QStringLiteral("velmora.test.after-restart")), 10000);
    }

    // KWin's idle protocol is the one chosen, and it reports the idle user.
    void idleFromKWinsProtocol() {
        const std::shared_ptr<WaylandClient> client = WaylandClient::connect();
        QVERIFY(client);
        // GNOME's monitor is not there, as the host finds.
        ServicePresence mutter(QDBusConnection::sessionBus(),
                               QString::fromLatin1(MutterIdleSource::defaultService));
        QTRY_COMPARE(mutter.isPresent(), std::optional<bool>(false));
        std::unique_ptr<CompositorIdleSource> source =
            makeCompositorIdleSource(client, QDBusConnection::sessionBus(), mutter.isPresent() == true);
        QVERIFY(source);
        QVERIFY2(source->name() == QLatin1String("ext_idle_notifier_v1") ||
                     source->name() == QLatin1String("org_kde_kwin_idle"),
                 qPrintable(source->name()));
        std::optional<bool> idle;
        QVERIFY(source->start(1s, [&idle](bool nowIdle) { idle = nowIdle; }));
        // Nobody types in a headless session: idle after the second.
        QTRY_COMPARE_WITH_TIMEOUT(idle, std::optional<bool>(true), 5000);
        QVERIFY(source->isAlive());
        source->stop();
    }

    // Through the host's choice of idle source, seconds of typing count as active seconds and the
    // quiet after them does not.
    void activeSecondsFromKWinsIdleProtocol() {
        const std::shared_ptr<WaylandClient> client = WaylandClient::connect();
        QVERIFY(client);
        KWinFakeInput keyboard;
        QVERIFY2(keyboard.open(), "KWin offers no fake-input protocol (version 4) to this client");
        IdleActivityChannelHandler::Options options;
        options.makeWatch = [client] {
            return makeCompositorIdleSource(client, QDBusConnection::sessionBus(), false);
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
        // Nobody has typed yet: the source reports the idle user first.
        QTRY_VERIFY_WITH_TIMEOUT(handler->isIdle(), 5000);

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
        QTRY_VERIFY_WITH_TIMEOUT(!handler->isIdle(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!typing.isActive(), 10000);
        // Idle again a second after the last key.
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

QTEST_MAIN(TestKdeSession)
#include "tst_kde_session.moc"
