// The tests' own wait for a task: it gives back what the task gave or threw, and a task that
// never ends fails the test at the caller's line within the time-out instead of hanging it.

#include "gate.h"
#include "wait.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <stdexcept>

namespace {
QCoro::Task<int> answerLater(int value) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return value;
}

QCoro::Task<> setLater(bool &flag) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    flag = true;
}

QCoro::Task<QString> failLater() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("the task's own failure");
}

QCoro::Task<> waitAt(Gate &gate) {
    co_await gate.pass();
}
} // namespace

class TestAwaitTask : public QObject {
    Q_OBJECT
private slots:
    void givesBackTheResult() {
        QCOMPARE(awaitTask(answerLater(7)), 7);
        bool set = false;
        awaitTask(setLater(set));
        QVERIFY(set);
    }

    void rethrowsWhatTheTaskThrew() { QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(failLater())); }

    void aTaskOpenedLaterIsWaitedFor() {
        Gate gate;
        gate.close();
        QTimer::singleShot(0, [&gate] { gate.open(); });
        awaitTask(waitAt(gate));
        QCOMPARE(gate.waiting(), 0);
    }
};

// tests/check_test_slots.sh lists this class's functions with: VELMORA_AWAIT_HUNG_TASK=1
// Run on its own (VELMORA_AWAIT_HUNG_TASK set), where failing is the expected outcome: the test
// fails at the time-out, with the line of the call. The exception that ends the test function is
// caught here only so the run ends normally instead of through QtTest's unhandled-exception abort.
class TestAwaitHungTask : public QObject {
    Q_OBJECT
    Gate m_never;
private slots:
    void aHungTaskFailsTheTest() {
        m_never.close();
        try {
            awaitTask(waitAt(m_never));
        } catch (const AwaitTaskTimedOut &) {
            return;
        }
        QFAIL("awaitTask came back from a task that never ended");
    }
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("VELMORA_AWAIT_HUNG_TASK")) {
        TestAwaitHungTask hung;
        return QTest::qExec(&hung, argc, argv);
    }
    TestAwaitTask test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_await_task.moc"
