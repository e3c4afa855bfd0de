#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "features/sync/outbox.h"
#include "velmora_app_export.h"

namespace velmora {

class Clock;
class TrackingApi;

// Sends the timer's pause, resume, stop and submit calls in the order they were made, one at a
// time: each is stored before it goes out, and none goes while one before it is under way or
// waiting (the order is the delivery rules' nextCall). A call that gets no answer, or an answer
// worth trying again, stays stored with the ones after it, its failed try noted, and is sent when
// the server answers again; otherwise the server would go on counting a session the user paused or
// ended. A call the server refuses for good is logged and dropped, as the server's word on it. The
// calls are stored in the outbox and survive a restart.
class VELMORA_APP_EXPORT LifecycleCalls : public QObject {
    Q_OBJECT
public:
    // `holdSubmit` tells whether the submit of a time log must still wait (its kept uploads
    // have not all reached the server yet); a held submit holds the calls after it too.
    // `account` answers which account is signed in now: a call is sent only under the account
    // that made it, and waits while another one is signed in.
    LifecycleCalls(TrackingApi &api, Outbox &outbox, const Clock &clock,
                   std::function<bool(const QString &timeLogId)> holdSubmit,
                   std::function<std::optional<QString>()> account, QObject *parent = nullptr);

    // Sends the call now unless calls wait before it; then it waits behind them. `timeLogId` is
    // the time log the call is about (submit needs it).
    // `withTime`: the call names the time it was made even when it goes at once.
    QCoro::Task<> send(LifecycleCall call, std::optional<QString> timeLogId, bool withTime = false);
    // Sends the call once, without storing it when it fails (for a session the server has no
    // timer of).
    QCoro::Task<> tryOnce(LifecycleCall call, std::optional<QString> timeLogId);
    // Sends the stored calls in order until one gets no answer or is held; after the run under
    // way, if there is one.
    QCoro::Task<> drain();
    // Whether a pause, resume or stop waits: until it is sent the server still runs a timer, and
    // a new time log would be refused.
    bool blocksStart() const;
    // Whether the last run through the stored calls stopped at one that failed (and not at one
    // that was held or at the end).
    bool lastRunFailed() const { return m_lastRunFailed; }
    // Whether calls of the account signed in wait to be sent.
    bool hasPending() const;
    // Whether the first call waiting is a submit (which may be held for its time log's uploads).
    bool submitWaitsFirst() const;
    // Calls waiting, those of other accounts included.
    qsizetype pendingCount() const;
    // Removes for good the calls another account made, which wait for that account's sign-in.
    QCoro::Task<> dropOtherAccounts();

    // A call sent this long after it was made carries the time it was made.
    static constexpr std::chrono::seconds lateAfter{5};

signals:
    // A call was stored to be sent later.
    void stored();
    // A run through the stored calls is over (sent, or stopped at one that must wait).
    void drainEnded();

private:
    using Entry = OutboxCall;
    QList<Entry> load() const { return m_outbox.calls(); }
    // The stored calls the account signed in now may send, in order.
    QList<Entry> deliverable() const;
    // The position of the call to send next, none when every call must wait.
    std::optional<qsizetype> nextToSend(const QList<Entry> &entries) const;
    bool mayDeliver(const Entry &entry) const;
    QCoro::Task<> save(QList<Entry> entries) { return m_outbox.saveCalls(std::move(entries)); }
    // `until` completes the log line: when the call will go.
    static void logKept(LifecycleCall call, const QString &until, qsizetype waiting);
    // `tellFirstFailure`: the front is a call just made, whose failure is logged and announced.
    QCoro::Task<> _drain(bool tellFirstFailure);
    // Gives back how the call failed; none when the server took it.
    QCoro::Task<std::optional<FailureClass>> attempt(Entry entry);

    TrackingApi &m_api;
    Outbox &m_outbox;
    const Clock &m_clock;
    std::function<bool(const QString &)> m_holdSubmit;
    std::function<std::optional<QString>()> m_account;
    bool m_draining = false;
    bool m_lastRunFailed = false;
    // The run under way, finished when it ends.
    std::unique_ptr<QPromise<void>> m_run;
    std::optional<QFuture<void>> m_runEnded;
};

} // namespace velmora
