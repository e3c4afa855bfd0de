// The waits between attempts to deliver kept work, on fake timers: no real time passes.

#include "features/sync/delivery_retry.h"

#include "fake_clock.h"
#include "fake_timers.h"

#include <QTest>

#include <chrono>
#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

class TestDeliveryRetry : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeTimers> timers;
    QList<qint64> attemptsAt; // seconds since the start of the case
    qint64 startMs = 0;

    qint64 secondsNow() const { return (clock->now().millisecondsSinceEpoch() - startMs) / 1000; }

private slots:
    void init() {
        clock = std::make_unique<FakeClock>();
        timers = std::make_unique<FakeTimers>(*clock);
        attemptsAt.clear();
        startMs = clock->now().millisecondsSinceEpoch();
    }

    void waitsGrowAndStopGrowingAtTenMinutes() {
        // Every attempt fails and says so from within, as a sync that finds the server away.
        std::unique_ptr<DeliveryRetry> retry;
        retry = std::make_unique<DeliveryRetry>(*timers, [&] {
            attemptsAt.append(secondsNow());
            retry->failed();
        });
        QCOMPARE(retry->nextWait(), 5000ms);
        retry->failed();
        QVERIFY(retry->isScheduled());
        timers->advance(4999ms);
        QVERIFY(attemptsAt.isEmpty());
        timers->advance(1ms);
        QCOMPARE(attemptsAt, QList<qint64>{5});

        timers->advance(std::chrono::minutes(40));
        // 5 s, then 30 s, 2 min, and 10 min from there on.
        QCOMPARE(attemptsAt, (QList<qint64>{5, 35, 155, 755, 1355, 1955}));
        QCOMPARE(retry->nextWait(), 600000ms);
        QCOMPARE(timers->activeCount(), 1); // one attempt waiting, never more
    }

    void successStartsTheScheduleOver() {
        int attempts = 0;
        bool succeed = false;
        std::unique_ptr<DeliveryRetry> retry;
        retry = std::make_unique<DeliveryRetry>(*timers, [&] {
            ++attempts;
            if (succeed)
                retry->succeeded();
            else
                retry->failed();
        });
        retry->failed();
        timers->advance(5s + 30s); // two failed attempts; the third waits 2 min, any after it 10
        QCOMPARE(attempts, 2);
        QVERIFY(retry->isScheduled());
        QCOMPARE(retry->nextWait(), 600000ms);

        succeed = true;
        timers->advance(2min);
        QCOMPARE(attempts, 3);
        QVERIFY(!retry->isScheduled());
        QCOMPARE(retry->nextWait(), 5000ms);
        timers->advance(1h);
        QCOMPARE(attempts, 3); // nothing runs after a success until a failure is reported

        // The next failure waits the shortest time again.
        succeed = false;
        retry->failed();
        timers->advance(5s);
        QCOMPARE(attempts, 4);

        // A success reported from outside drops the attempt that was waiting.
        retry->succeeded();
        timers->advance(1h);
        QCOMPARE(attempts, 4);
        QCOMPARE(timers->activeCount(), 0);
    }

    void severalFailuresScheduleOneAttempt() {
        int attempts = 0;
        DeliveryRetry retry(*timers, [&] { ++attempts; });
        retry.failed();
        timers->advance(3s);
        retry.failed(); // neither pushes the attempt back nor skips a wait
        retry.failed();
        timers->advance(2s);
        QCOMPARE(attempts, 1);
        QCOMPARE(retry.nextWait(), 30000ms);
        timers->advance(1h);
        QCOMPARE(attempts, 1);
    }

    void stopDropsTheWaitingAttempt() {
        int attempts = 0;
        auto retry = std::make_unique<DeliveryRetry>(*timers, [&] { ++attempts; });
        retry->failed();
        timers->advance(5s);
        retry->failed(); // 30 s
        retry->stop();
        QVERIFY(!retry->isScheduled());
        timers->advance(1h);
        QCOMPARE(attempts, 1);
        QCOMPARE(retry->nextWait(), 5000ms);

        // Destroying it drops a waiting attempt too.
        retry->failed();
        retry.reset();
        timers->advance(1h);
        QCOMPARE(attempts, 1);
        QCOMPARE(timers->activeCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDeliveryRetry)
#include "tst_delivery_retry.moc"
