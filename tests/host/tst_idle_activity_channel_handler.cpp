// Activity on Wayland: the compositor's idle reports turn into active seconds, sent as movements.

#include "linux/idle_activity_channel_handler.h"
#include "manual_timer.h"
#include "platform/messenger.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

const QString channel = QStringLiteral("com.velmora.input");

// An idle source the test drives: what the compositor would report.
struct WatchState {
    CompositorIdleSource::Changed changed;
    std::chrono::milliseconds after{0};
    bool alive = true;
    bool startFails = false;
    int made = 0;
};

class ScriptedWatch final : public CompositorIdleSource {
public:
    explicit ScriptedWatch(std::shared_ptr<WatchState> state) : m_state(std::move(state)) {}
    bool start(std::chrono::milliseconds after, Changed changed) override {
        if (m_state->startFails)
            return false;
        m_state->after = after;
        m_state->changed = std::move(changed);
        return true;
    }
    void stop() override { m_state->changed = nullptr; }
    QString name() const override { return QStringLiteral("scripted"); }
    bool isAlive() const override { return m_state->alive; }

private:
    std::shared_ptr<WatchState> m_state;
};

struct Fixture {
    std::shared_ptr<WatchState> watch = std::make_shared<WatchState>();
    std::shared_ptr<std::chrono::nanoseconds> now = std::make_shared<std::chrono::nanoseconds>(0);
    ManualTimer *timer = nullptr;
    Messenger messenger;
    std::shared_ptr<IdleActivityChannelHandler> handler;
    std::vector<std::unique_ptr<EventSubscription>> subscriptions;
    EventSubscription *subscription = nullptr;
    std::unique_ptr<QSignalSpy> events;

    Fixture() {
        IdleActivityChannelHandler::Options options;
        options.makeWatch = [state = watch]() -> std::unique_ptr<CompositorIdleSource> {
            ++state->made;
            return std::make_unique<ScriptedWatch>(state);
        };
        options.clock = [now = now] {
            return *now;
        };
        auto flushTimer = std::make_unique<ManualTimer>();
        timer = flushTimer.get();
        options.flushTimer = std::move(flushTimer);
        handler = std::make_shared<IdleActivityChannelHandler>(std::move(options));
        messenger.setStreamHandler(channel, handler);
    }
    void listen() {
        subscription = messenger.listen(channel);
        subscriptions.emplace_back(subscription);
        events = std::make_unique<QSignalSpy>(subscription, &EventSubscription::event);
    }
    // Moves time on by whole seconds, firing the flush timer each second.
    void pass(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            *now += 1s;
            timer->tick();
        }
    }
    void report(bool idle) {
        QVERIFY(watch->changed);
        watch->changed(idle);
    }
    qint64 sum(const char *key) const {
        // Events reach the application side through the event loop.
        QCoreApplication::sendPostedEvents();
        qint64 total = 0;
        for (const QList<QVariant> &event : std::as_const(*events))
            total += event.at(0).toMap().value(QString::fromLatin1(key)).toLongLong();
        return total;
    }
};

} // namespace

class TestIdleActivityChannelHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Active for a while, then the compositor reports idle after its wait, then input again.
    void activeSecondsBecomeMovements_data() {
        QTest::addColumn<int>("activeSeconds");
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<int>("activeAgain");
        QTest::addColumn<qint64>("expected");
        // The idle report comes one second (the wait) after the last input: that second is idle.
        // While the user is active, the last second waits: it may turn out to be that wait.
        QTest::newRow("10 s active, idle") << 10 << 20 << 0 << qint64(9);
        QTest::newRow("3 s, idle, 5 s more") << 3 << 30 << 5 << qint64(2 + 4);
        QTest::newRow("never idle, a minute") << 60 << 0 << 0 << qint64(59);
        QTest::newRow("idle at once") << 0 << 45 << 0 << qint64(0);
    }
    void activeSecondsBecomeMovements() {
        QFETCH(int, activeSeconds);
        QFETCH(int, idleSeconds);
        QFETCH(int, activeAgain);
        QFETCH(qint64, expected);
        Fixture f;
        f.listen();
        QCOMPARE(f.watch->after, IdleActivityChannelHandler::idleAfter);
        f.pass(activeSeconds);
        if (idleSeconds > 0) {
            f.report(true);
            f.pass(idleSeconds);
        }
        if (activeAgain > 0) {
            f.report(false);
            f.pass(activeAgain);
        }
        QCOMPARE(f.sum("mouseMovements"), expected);
        // The same seconds, named for what they are: the app scores the window by them.
        QCOMPARE(f.sum("activeSeconds"), expected);
        // Keys, clicks and scrolls cannot be known on Wayland: never made up.
        QCOMPARE(f.sum("keyboardStrokes"), 0);
        QCOMPARE(f.sum("mouseClicks"), 0);
        QCOMPARE(f.sum("mouseScrolls"), 0);
        // Nothing is sent for a second without activity.
        QCoreApplication::sendPostedEvents();
        for (const QList<QVariant> &event : std::as_const(*f.events))
            QVERIFY(event.at(0).toMap().value(QStringLiteral("mouseMovements")).toLongLong() > 0);
    }

    // Half seconds add up across sends; nothing is lost or counted twice.
    void partSecondsCarryOver() {
        Fixture f;
        f.listen();
        for (int i = 0; i < 7; ++i) {
            *f.now += 1500ms;
            f.timer->tick();
        }
        QCOMPARE(f.sum("mouseMovements"), 9); // 10.5 s, of which the last 1.5 s wait
        f.report(true);                       // 1 s of it was the wait: 9.5 s active in all
        f.pass(5);
        QCOMPARE(f.sum("mouseMovements"), 9);
        f.report(false);
        *f.now += 1500ms;
        f.timer->tick();
        QCOMPARE(f.sum("mouseMovements"), 10); // 9.5 + 1.5, less the last second, which waits
    }

    // An idle source that ended (compositor restarted) is replaced; one that cannot start is tried
    // again each second; a cancelled stream measures nothing.
    void sourceComesAndGoes() {
        Fixture f;
        f.watch->startFails = true;
        f.listen();
        QVERIFY(!f.handler->isWatching());
        f.pass(2);
        QCOMPARE(f.sum("mouseMovements"), 0);
        f.watch->startFails = false;
        f.pass(1);
        QVERIFY(f.handler->isWatching());
        f.pass(3);
        QCOMPARE(f.sum("mouseMovements"), 2); // and one waiting

        const int madeBefore = f.watch->made;
        f.watch->alive = false;
        f.pass(1);
        QCOMPARE(f.watch->made, madeBefore + 1);
        f.watch->alive = true;

        f.subscription->cancel();
        QVERIFY(!f.timer->active);
        *f.now += 30s;
        f.listen();
        f.pass(3);
        QCOMPARE(f.sum("mouseMovements"), 2);
    }
};

QTEST_GUILESS_MAIN(TestIdleActivityChannelHandler)
#include "tst_idle_activity_channel_handler.moc"
