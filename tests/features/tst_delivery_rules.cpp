// The rules every delivery path follows: the verdict after a failure, the back-off ladder and
// the order of timer calls.

#include "features/sync/delivery_rules.h"

#include <QTest>

#include <chrono>

using namespace velmora;
using namespace velmora::delivery;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(velmora::delivery::Work)
Q_DECLARE_METATYPE(velmora::delivery::Action)
Q_DECLARE_METATYPE(velmora::FailureClass)

namespace {
// "submit@A held" and the like, comma-separated: the call's kind, '@' and its time log ('-' for
// none), then "held" for a submit still waiting for its time log's work and "other" for a call
// another account made.
QList<QueuedCall> calls(const QString &text) {
    QList<QueuedCall> out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = part.trimmed().split(QLatin1Char(' '));
        const QStringList head = words.first().split(QLatin1Char('@'));
        QueuedCall call;
        call.isSubmit = head.at(0) == QLatin1String("submit");
        if (head.at(1) != QLatin1String("-"))
            call.timeLogId = head.at(1);
        call.submitHeld = words.contains(QLatin1String("held"));
        call.ownAccount = !words.contains(QLatin1String("other"));
        out.append(call);
    }
    return out;
}
} // namespace

class TestDeliveryRules : public QObject {
    Q_OBJECT

private slots:
    void verdict_data() {
        QTest::addColumn<Work>("work");
        QTest::addColumn<FailureClass>("failure");
        QTest::addColumn<qint64>("refusalsBefore");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<qint64>("refusals");

        // Failures that say nothing about the work leave it as it is, however often they come.
        for (const Work work : {Work::timerCall, Work::screenshot, Work::activities}) {
            const QByteArray name = work == Work::timerCall    ? "timer call"
                                    : work == Work::screenshot ? "screenshot"
                                                               : "activities";
            QTest::newRow(name + ", no answer")
                << work << FailureClass::NoResponse << qint64(0) << Action::tryLater << false << qint64(0);
            QTest::newRow(name + ", busy server after two refusals")
                << work << FailureClass::Retryable << qint64(2) << Action::tryLater << false << qint64(2);
            QTest::newRow(name + ", sign-in refused")
                << work << FailureClass::Unauthorised << qint64(0) << Action::tryLater << false << qint64(0);
            QTest::newRow(name + ", keyring locked") << work << FailureClass::SignInUnreadable << qint64(1)
                                                     << Action::tryLater << false << qint64(1);
        }
        // The server's word on a timer call is final; on captured work it takes three.
        QTest::newRow("timer call refused") << Work::timerCall << FailureClass::RefusedForGood << qint64(0)
                                            << Action::done << true << qint64(1);
        QTest::newRow("screenshot refused once") << Work::screenshot << FailureClass::RefusedForGood
                                                 << qint64(0) << Action::tryLater << true << qint64(1);
        QTest::newRow("screenshot refused a second time")
            << Work::screenshot << FailureClass::RefusedForGood << qint64(1) << Action::tryLater << true
            << qint64(2);
        QTest::newRow("screenshot refused a third time")
            << Work::screenshot << FailureClass::RefusedForGood << qint64(2) << Action::setAside << true
            << qint64(3);
        QTest::newRow("screenshot file unreadable, third time")
            << Work::screenshot << FailureClass::NotSent << qint64(2) << Action::setAside << true
            << qint64(3);
        QTest::newRow("activities refused a third time")
            << Work::activities << FailureClass::RefusedForGood << qint64(2) << Action::setAside << true
            << qint64(3);
        QTest::newRow("a stored count below zero counts from zero")
            << Work::activities << FailureClass::RefusedForGood << qint64(-4) << Action::tryLater << true
            << qint64(1);
    }

    void verdict() {
        QFETCH(Work, work);
        QFETCH(FailureClass, failure);
        QFETCH(qint64, refusalsBefore);
        QFETCH(Action, action);
        QFETCH(bool, refused);
        QFETCH(qint64, refusals);
        const Verdict got = verdictFor(work, failure, refusalsBefore);
        QCOMPARE(actionName(got.action), actionName(action));
        QCOMPARE(got.refused, refused);
        QCOMPARE(got.refusals, refusals);
    }

    void backoffLadder() {
        QCOMPARE(backoff(0), 5000ms);
        QCOMPARE(backoff(1), 5000ms);
        QCOMPARE(backoff(2), 30000ms);
        QCOMPARE(backoff(3), 120000ms);
        QCOMPARE(backoff(4), 600000ms);
        QCOMPARE(backoff(1000), longestBackoff);
    }

    void nextTimerCall_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<int>("next"); // -1: nothing may go

        QTest::newRow("nothing waits") << QString() << -1;
        QTest::newRow("the first goes first") << "pause@A, resume@A, stop@A" << 0;
        QTest::newRow("a held submit holds its own time log's later calls")
            << "stop@A, submit@A held, pause@A" << 0;
        QTest::newRow("held submit first, same time log behind it") << "submit@A held, pause@A" << -1;
        QTest::newRow("held submit lets the next session's calls go") << "submit@A held, pause@B" << 1;
        QTest::newRow("a submit whose work arrived goes") << "submit@A, pause@B" << 0;
        QTest::newRow("a call naming no time log waits behind anything waiting")
            << "submit@A held, pause@-" << -1;
        QTest::newRow("another account's calls keep their place without holding ours")
            << "stop@A other, submit@A other, pause@B" << 2;
        QTest::newRow("only another account's calls") << "pause@A other, resume@A other" << -1;
        QTest::newRow("another account's call before one naming no time log") << "stop@A other, pause@-" << 1;
    }

    void nextTimerCall() {
        QFETCH(QString, queue);
        QFETCH(int, next);
        const std::optional<qsizetype> got = nextCall(calls(queue));
        QCOMPARE(got ? int(*got) : -1, next);
    }
};

QTEST_GUILESS_MAIN(TestDeliveryRules)
#include "tst_delivery_rules.moc"
