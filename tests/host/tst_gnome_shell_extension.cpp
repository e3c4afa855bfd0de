// The package's GNOME Shell extension in the real GNOME Shell (headless, in
// tests/support/gnome_session.sh with VELMORA_GNOME_SHELL=1), installed as a system extension and
// turned on the way the Extensions app does it.

#include "features/tracker/active_app_hint.h"
#include "linux/gnome_shell_active_window.h"
#include "linux/wayland_system_channel_handler.h"
#include "platform/error_reporter.h"
#include "platform/local_notifications.h"
#include "platform/messenger.h"
#include "services/storage_service.h"

#include "native_wayland_window.h"

#include "log_capture.h"
#include "wait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora;

namespace {

QDBusMessage extensionsCall(const QString &method) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                       QStringLiteral("org.gnome.Shell.Extensions"), method);
    call << QString::fromLatin1(GnomeShellActiveWindow::extensionUuid);
    return call;
}

} // namespace

class TestGnomeShellExtension : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VELMORA_GNOME_SHELL"))
            QSKIP("needs tests/support/gnome_session.sh with VELMORA_GNOME_SHELL=1");
        GnomeShellActiveWindow shell(QDBusConnection::sessionBus());
        QTRY_COMPARE(shell.isOffered(), std::optional<bool>(true));
        // Installed, not turned on: the user decides.
        const QDBusMessage info =
            QDBusConnection::sessionBus().call(extensionsCall(QStringLiteral("GetExtensionInfo")));
        QCOMPARE(info.type(), QDBusMessage::ReplyMessage);
        const QVariantMap details = qdbus_cast<QVariantMap>(info.arguments().value(0));
        QCOMPARE(details.value(QStringLiteral("uuid")).toString(),
                 QString::fromLatin1(GnomeShellActiveWindow::extensionUuid));
        QVERIFY2(details.value(QStringLiteral("error")).toString().isEmpty(),
                 qPrintable(details.value(QStringLiteral("error")).toString()));
    }

    // Before the user turns the extension on: nothing known, the log says once how to, and the
    // application is told which extension to turn on. After: the focused window's application,
    // and its changes, without asking again, and no more advice.
    void namesTheFocusedApplicationOnceTurnedOn() {
        LogCapture logs;
        auto shell = std::make_shared<GnomeShellActiveWindow>(QDBusConnection::sessionBus());
        auto registered = std::make_shared<WaylandSystemChannelHandler>(
            WaylandSystemChannelHandler::Options{nullptr, nullptr, nullptr, shell});
        WaylandSystemChannelHandler &handler = *registered;
        Messenger messenger;
        WaylandSystemChannelHandler::registerWith(messenger, registered);
        const auto advice = [&messenger] {
            const ChannelResponse answer = awaitTask(
                messenger.call(QStringLiteral("com.velmora.system"), QStringLiteral("getActiveAppAdvice")));
            return answer.isSuccess() ? answer.value : QVariant(QStringLiteral("failed"));
        };
        // Asked before any capture, before the bus has even said whether the Shell is there:
        // answered once the Shell was asked.
        QCOMPARE(shell->isOffered(), std::nullopt);
        const QVariantMap toEnable = advice().toMap();
        QCOMPARE(toEnable.value(QStringLiteral("advice")).toString(),
                 QStringLiteral("enableGnomeShellExtension"));
        QCOMPARE(toEnable.value(QStringLiteral("extension")).toString(),
                 QString::fromLatin1(GnomeShellActiveWindow::extensionUuid));
        // The application tells the user through the Shell's own notifications, which take it;
        // what was said is remembered.
        QTemporaryDir preferences;
        ErrorReporter reporter;
        StorageService storage(preferences.path(), reporter);
        awaitTask(storage.init());
        LocalNotifications shellNotifications;
        ActiveAppHint hint(messenger, shellNotifications, storage);
        awaitTask(hint.offer());
        QCOMPARE(storage.getString(QLatin1String(ActiveAppHint::toldKey)),
                 std::optional<QString>(QString::fromLatin1(GnomeShellActiveWindow::extensionUuid)));
        QCOMPARE(handler.activeApp(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!shell->isStarting(), 10000);
        QVERIFY(!shell->isStarted());
        QCOMPARE(handler.activeApp(), std::nullopt);
        QCOMPARE(handler.activeApp(), std::nullopt);
        QCOMPARE(logs.count(QStringLiteral("gnome-extensions enable velmora-active-window@velmora.app")), 1);

        const QDBusMessage enabled =
            QDBusConnection::sessionBus().call(extensionsCall(QStringLiteral("EnableExtension")));
        QCOMPARE(enabled.type(), QDBusMessage::ReplyMessage);
        QVERIFY(enabled.arguments().value(0).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(shell->isStarted(), 10000);
        QCOMPARE(advice(), QVariant());

        NativeWaylandWindow first(QStringLiteral("velmora.test.first"));
        QVERIFY(first.started());
        QTRY_COMPARE_WITH_TIMEOUT(handler.activeApp(),
                                  std::optional<QString>(QStringLiteral("velmora.test.first")), 10000);
        NativeWaylandWindow second(QStringLiteral("velmora.test.second"));
        QVERIFY(second.started());
        QTRY_COMPARE_WITH_TIMEOUT(handler.activeApp(),
                                  std::optional<QString>(QStringLiteral("velmora.test.second")), 10000);

        // Another program on the bus sending the same signal is not listened to.
        QDBusConnection impostor =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
        QDBusMessage forged =
            QDBusMessage::createSignal(QString::fromLatin1(GnomeShellActiveWindow::objectPath),
                                       QString::fromLatin1(GnomeShellActiveWindow::interfaceName),
                                       QStringLiteral("ActiveWindowChanged"));
        forged << QStringLiteral("made-up");
        QVERIFY(impostor.send(forged));
        // Once the bus answers the impostor, it has passed the signal on to us.
        impostor.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        // A call of ours after it: its answer comes after the signal would have.
        QDBusConnection::sessionBus().call(extensionsCall(QStringLiteral("GetExtensionInfo")));
        QCoreApplication::processEvents();
        QCOMPARE(handler.activeApp(), std::optional<QString>(QStringLiteral("velmora.test.second")));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }
};

QTEST_MAIN(TestGnomeShellExtension)
#include "tst_gnome_shell_extension.moc"
