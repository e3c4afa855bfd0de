// KDE Plasma: the active application from a KWin script, against a stand-in for KWin's scripting
// interface on the test's session bus (KWin itself does not run here).

#include "linux/kwin_active_window.h"
#include "linux/wayland_system_channel_handler.h"

#include "stand_in_thread.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QTimer>

using namespace velmora;

namespace {

const QString kwinService = QStringLiteral("org.kde.KWin.VelmoraTest");

// Answers as KWin's org.kde.kwin.Scripting does, and keeps the script it was given: a name
// already loaded is refused (-1) until its unload has taken effect.
class ScriptingStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")
public:
    QString scriptText;
    QString plugin;
    int starts = 0;
    int unloads = 0;
    bool refuse = false;
    QSet<QString> loaded;

public Q_SLOTS:
    Q_SCRIPTABLE int loadScript(const QString &filePath, const QString &pluginName) {
        if (refuse || loaded.contains(pluginName))
            return -1;
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        scriptText = QString::fromUtf8(file.readAll());
        plugin = pluginName;
        loaded.insert(pluginName);
        return 7;
    }
    Q_SCRIPTABLE void start() { ++starts; }
    // KWin lets a running script go only once its own event loop turns: a load right behind the
    // unload still finds the name taken.
    Q_SCRIPTABLE bool unloadScript(const QString &pluginName) {
        ++unloads;
        QTimer::singleShot(50, this, [this, pluginName] { loaded.remove(pluginName); });
        return loaded.contains(pluginName);
    }
};

// A message to our object, as the script's callDBus sends it, from the given connection.
void report(QDBusConnection &from, const QString &to, const QString &windowClass) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(to, QString::fromLatin1(KWinActiveWindow::objectPath),
                                       QStringLiteral("com.velmora.ActiveWindow"), QStringLiteral("update"));
    call << windowClass;
    // Our object lives on this thread: wait with the event loop running.
    from.call(call, QDBus::BlockWithGui, 5000);
}

} // namespace

class TestKWinActiveWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reportsFromKWinOnly() {
        QDBusConnection kwin =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kwin"));
        QVERIFY2(kwin.isConnected(), "needs a session bus: run under scripts/test-session");
        ScriptingStandIn scripting;
        // An earlier run that ended without unloading left its script loaded: ours replaces it.
        scripting.loaded.insert(QString::fromLatin1(KWinActiveWindow::pluginName));
        StandInThread standIn(scripting);
        QVERIFY(kwin.registerObject(QStringLiteral("/Scripting"), &scripting,
                                    QDBusConnection::ExportScriptableSlots));
        QVERIFY(kwin.registerService(kwinService));

        auto watcher = std::make_shared<KWinActiveWindow>(QDBusConnection::sessionBus(), kwinService);
        QTRY_COMPARE(watcher->isOffered(), std::optional<bool>(true));
        WaylandSystemChannelHandler handler({nullptr, nullptr, watcher});
        QCOMPARE(handler.activeApp(), std::nullopt); // started now, nothing reported yet
        QTRY_VERIFY(!watcher->isStarting());
        QVERIFY(watcher->isStarted());
        QCOMPARE(scripting.starts, 1);
        QCOMPARE(scripting.plugin, QString::fromLatin1(KWinActiveWindow::pluginName));
        // The script calls back our own connection, on both Plasma 5 and 6.
        QVERIFY(scripting.scriptText.contains(QDBusConnection::sessionBus().baseService()));
        QVERIFY(scripting.scriptText.contains(QStringLiteral("workspace.windowActivated")));
        QVERIFY(scripting.scriptText.contains(QStringLiteral("workspace.clientActivated")));
        QVERIFY(scripting.scriptText.contains(QStringLiteral("resourceClass")));

        const QString ours = QDBusConnection::sessionBus().baseService();
        report(kwin, ours, QStringLiteral("org.kde.dolphin"));
        QCOMPARE(handler.activeApp(), std::optional<QString>(QStringLiteral("org.kde.dolphin")));

        // Any other program on the bus may call the object; it is not listened to.
        QDBusConnection impostor =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
        report(impostor, ours, QStringLiteral("made-up"));
        QCOMPARE(handler.activeApp(), std::optional<QString>(QStringLiteral("org.kde.dolphin")));

        // No window focused.
        report(kwin, ours, QString());
        QCOMPARE(handler.activeApp(), std::nullopt);

        const int unloadsBefore = scripting.unloads;
        watcher.reset();
        handler = WaylandSystemChannelHandler({nullptr, nullptr, nullptr});
        QTRY_COMPARE(scripting.unloads, unloadsBefore + 1);
        kwin.unregisterService(kwinService);
        QDBusConnection::disconnectFromBus(QStringLiteral("kwin"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }

    // A KWin that refuses the script: nothing, said once in the log, no retry on every call.
    void refusedScript() {
        QDBusConnection kwin =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kwin2"));
        ScriptingStandIn scripting;
        scripting.refuse = true;
        StandInThread standIn(scripting);
        QVERIFY(kwin.registerObject(QStringLiteral("/Scripting"), &scripting,
                                    QDBusConnection::ExportScriptableSlots));
        QVERIFY(kwin.registerService(kwinService));
        auto watcher = std::make_shared<KWinActiveWindow>(QDBusConnection::sessionBus(), kwinService);
        WaylandSystemChannelHandler handler({nullptr, nullptr, watcher});
        QCOMPARE(handler.activeApp(), std::nullopt);
        QTRY_VERIFY(!watcher->isStarting());
        QCOMPARE(handler.activeApp(), std::nullopt);
        QVERIFY(!watcher->isStarted());
        QCOMPARE(scripting.starts, 0);
        kwin.unregisterService(kwinService);
        QDBusConnection::disconnectFromBus(QStringLiteral("kwin2"));
    }
};

QTEST_GUILESS_MAIN(TestKWinActiveWindow)
#include "tst_kwin_active_window.moc"
