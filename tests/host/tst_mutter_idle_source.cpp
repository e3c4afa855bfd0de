// GNOME: idle and active from the shell's idle monitor, against a stand-in for
// org.gnome.Mutter.IdleMonitor on the test's session bus, answering from a thread of its own as the
// shell does from its process. Nothing on the host's side waits for its answers.

#include "linux/compositor_idle_source.h"

#include "stand_in_thread.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

const QString monitorService = QStringLiteral("org.gnome.Mutter.IdleMonitor.VelmoraTest");
const QString monitorPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");

// Answers as Mutter's idle monitor does: each watch gets a new id; a watch fires WatchFired with
// its id; a user-active watch fires once. `answerAfter` delays the answers, as a busy shell does.
class IdleMonitorStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    explicit IdleMonitorStandIn(QDBusConnection bus) : m_bus(std::move(bus)) {}
    std::atomic<bool> refuse = false;
    std::atomic<int> answerAfterMs = 0;
    std::atomic<int> removed = 0;
    std::atomic<uint> lastIdleWatch = 0;
    std::atomic<uint> lastActiveWatch = 0;

public Q_SLOTS:
    Q_SCRIPTABLE uint AddIdleWatch(quint64 interval, const QDBusMessage &message) {
        Q_UNUSED(interval);
        return answer(message, lastIdleWatch);
    }
    Q_SCRIPTABLE uint AddUserActiveWatch(const QDBusMessage &message) {
        return answer(message, lastActiveWatch);
    }
    Q_SCRIPTABLE void RemoveWatch(uint id) {
        Q_UNUSED(id);
        ++removed;
    }
    // The test's way of making a watch fire, as the shell does when its time comes.
    void fire(uint id) {
        QMetaObject::invokeMethod(this, [this, id] {
            m_bus.send(QDBusMessage::createSignal(monitorPath, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                                  QStringLiteral("WatchFired"))
                       << id);
        });
    }

private:
    uint answer(const QDBusMessage &message, std::atomic<uint> &slot) {
        if (refuse) {
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                QStringLiteral("no watches today")));
            return 0;
        }
        const uint id = ++m_next;
        if (answerAfterMs > 0)
            QThread::msleep(answerAfterMs);
        slot = id;
        return id;
    }

    QDBusConnection m_bus;
    uint m_next = 0;
};

} // namespace

class TestMutterIdleSource : public QObject {
    Q_OBJECT

    struct Monitor {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("shell"));
        IdleMonitorStandIn standIn{bus};
        StandInThread thread{standIn};
        Monitor() {
            bus.registerObject(monitorPath, &standIn, QDBusConnection::ExportScriptableSlots);
            bus.registerService(monitorService);
        }
        ~Monitor() {
            bus.unregisterService(monitorService);
            QDBusConnection::disconnectFromBus(QStringLiteral("shell"));
        }
    };

private Q_SLOTS:
    // Idle when the idle watch fires, active again when the user-active watch added then fires;
    // starting does not wait for the shell, however slow it answers.
    void idleThenActive() {
        Monitor monitor;
        monitor.standIn.answerAfterMs = 300;
        MutterIdleSource source(QDBusConnection::sessionBus(), monitorService);
        QList<bool> changes;
        QVERIFY(source.start(1s, [&changes](bool idle) { changes.append(idle); }));
        QCOMPARE(monitor.standIn.lastIdleWatch.load(), 0u); // not answered yet: start did not wait
        QTRY_VERIFY(monitor.standIn.lastIdleWatch.load() != 0);
        monitor.standIn.answerAfterMs = 0;

        // The shell's signals come after its answers, in order.
        monitor.standIn.fire(monitor.standIn.lastIdleWatch);
        QTRY_COMPARE(changes, QList<bool>{true});
        QTRY_VERIFY(monitor.standIn.lastActiveWatch.load() != 0);
        monitor.standIn.fire(monitor.standIn.lastActiveWatch);
        QTRY_COMPARE(changes, (QList<bool>{true, false}));
        // Another watch's firing is not ours; the idle watch's next one, after it, is.
        monitor.standIn.fire(999);
        monitor.standIn.fire(monitor.standIn.lastIdleWatch);
        QTRY_COMPARE(changes, (QList<bool>{true, false, true}));
        QVERIFY(source.isAlive());

        source.stop();
        QTRY_COMPARE(monitor.standIn.removed.load(), 2); // the idle watch and the new active one
    }

    // A watch answered after the source stopped is removed, not left in the shell.
    void aWatchAnsweredAfterStopIsRemoved() {
        Monitor monitor;
        monitor.standIn.answerAfterMs = 300;
        MutterIdleSource source(QDBusConnection::sessionBus(), monitorService);
        QVERIFY(source.start(1s, [](bool) {}));
        source.stop();
        QTRY_COMPARE(monitor.standIn.removed.load(), 1);
    }

    // A refusal: said in the log, and the source counts as gone so a new one is made later.
    void aRefusedWatchEndsTheSource() {
        Monitor monitor;
        monitor.standIn.refuse = true;
        MutterIdleSource source(QDBusConnection::sessionBus(), monitorService);
        QVERIFY(source.start(1s, [](bool) {}));
        QTRY_VERIFY(!source.isAlive());
    }
};

QTEST_GUILESS_MAIN(TestMutterIdleSource)
#include "tst_mutter_idle_source.moc"
