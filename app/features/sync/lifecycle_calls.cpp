#include "features/sync/lifecycle_calls.h"

#include "core/api/api_utils/app_exception.h"
#include "core/api/tracking_api/tracking_api.h"
#include "features/sync/delivery_rules.h"
#include "features/tracker/tracker_failure.h"
#include "shared/clock.h"
#include "shared/date_time.h"
#include "shared/logging.h"

#include <QPointer>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace velmora {
namespace {
// The log line of a failed call, as it has always read.
const char *failureLine(LifecycleCall call) {
    switch (call) {
    case LifecycleCall::pause:
        return "pause tracking failed: ";
    case LifecycleCall::resume:
        return "resume tracking failed: ";
    case LifecycleCall::stop:
        return "stop tracking failed: ";
    case LifecycleCall::submit:
        break;
    }
    return "submit timesheet failed: ";
}
} // namespace

LifecycleCalls::LifecycleCalls(TrackingApi &api, Outbox &outbox, const Clock &clock,
                               std::function<bool(const QString &)> holdSubmit,
                               std::function<std::optional<QString>()> account, QObject *parent)
    : QObject(parent), m_api(api), m_outbox(outbox), m_clock(clock), m_holdSubmit(std::move(holdSubmit)),
      m_account(std::move(account)) {}

bool LifecycleCalls::mayDeliver(const Entry &entry) const {
    // A call stored before calls named their account belongs to whoever is signed in.
    return !entry.account || entry.account == m_account();
}

QList<LifecycleCalls::Entry> LifecycleCalls::deliverable() const {
    QList<Entry> entries = load();
    entries.removeIf([this](const Entry &entry) { return !mayDeliver(entry); });
    return entries;
}

bool LifecycleCalls::hasPending() const {
    return !deliverable().isEmpty();
}

bool LifecycleCalls::submitWaitsFirst() const {
    const QList<Entry> entries = deliverable();
    return !entries.isEmpty() && entries.first().call == LifecycleCall::submit;
}

bool LifecycleCalls::blocksStart() const {
    // Another account's calls are about that account's timer, not this one's.
    const QList<Entry> entries = deliverable();
    return std::any_of(entries.cbegin(), entries.cend(),
                       [](const Entry &entry) { return entry.call != LifecycleCall::submit; });
}

QCoro::Task<> LifecycleCalls::tryOnce(LifecycleCall call, std::optional<QString> timeLogId) {
    Entry entry{.call = call,
                .timeLogId = std::move(timeLogId),
                .madeAt = {},
                .account = {},
                .delivery = {},
                .withTime = false};
    co_await attempt(std::move(entry));
}

qsizetype LifecycleCalls::pendingCount() const {
    return load().size();
}

void LifecycleCalls::logKept(LifecycleCall call, const QString &until, qsizetype waiting) {
    qCInfo(lcTrackerProvider).noquote() << QStringLiteral("%1 call kept to be sent %2 (%3 waiting)")
                                               .arg(OutboxCall::name(call), until)
                                               .arg(waiting);
}

QCoro::Task<> LifecycleCalls::send(LifecycleCall call, std::optional<QString> timeLogId, bool withTime) {
    QPointer<LifecycleCalls> self(this);
    Entry entry{.call = call,
                .timeLogId = std::move(timeLogId),
                .madeAt = m_clock.now().toIso8601String(),
                .account = m_account(),
                .delivery = {},
                .withTime = withTime};
    const bool held = call == LifecycleCall::submit && entry.timeLogId && m_holdSubmit(*entry.timeLogId);
    // Stored before it is sent: a call under way can then never be overtaken by the next one (a
    // late pause stored after the resume that followed it would leave the server paused), and
    // one cut off by a quit goes out at the next start.
    QList<Entry> entries = load();
    const bool behindOthers = !deliverable().isEmpty() || m_draining;
    entries.append(entry);
    if (held || behindOthers)
        logKept(entry.call,
                held ? QStringLiteral("after the time log's kept uploads")
                     : QStringLiteral("after the calls before it"),
                entries.size());
    co_await save(std::move(entries));
    if (!self)
        co_return;
    if (held || behindOthers)
        emit stored();
    if (held)
        co_return;
    if (behindOthers || m_draining) {
        // The calls before it go first; this one goes with them, in order.
        co_await drain();
        co_return;
    }
    // Alone in the list, this call goes first: its failure is the one to tell.
    co_await _drain(true);
}

QCoro::Task<std::optional<FailureClass>> LifecycleCalls::attempt(Entry entry) {
    // A call that waited (no connection, a call before it, a sleep) says when it was made, so the
    // server counts the time the user paused or stopped, not the time it arrived.
    std::optional<DateTime> occurredAt;
    if (const std::optional<DateTime> made = DateTime::tryParse(entry.madeAt)) {
        if (entry.withTime || m_clock.now() - *made >= lateAfter)
            occurredAt = made;
    }
    std::exception_ptr failure;
    try {
        switch (entry.call) {
        case LifecycleCall::pause:
            co_await m_api.pause(occurredAt);
            break;
        case LifecycleCall::resume:
            co_await m_api.resume(occurredAt);
            break;
        case LifecycleCall::stop:
            co_await m_api.stop(occurredAt);
            break;
        case LifecycleCall::submit:
            co_await m_api.submit(entry.timeLogId.value_or(QString()));
            break;
        }
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    logTrackerFailure(failureLine(entry.call), failure);
    co_return classifyFailure(failure);
}

std::optional<qsizetype> LifecycleCalls::nextToSend(const QList<Entry> &entries) const {
    QList<delivery::QueuedCall> calls;
    calls.reserve(entries.size());
    for (const Entry &entry : entries) {
        delivery::QueuedCall call;
        call.timeLogId = entry.timeLogId;
        call.isSubmit = entry.call == LifecycleCall::submit;
        call.ownAccount = mayDeliver(entry);
        call.submitHeld =
            call.ownAccount && call.isSubmit && entry.timeLogId && m_holdSubmit(*entry.timeLogId);
        calls.append(std::move(call));
    }
    return delivery::nextCall(calls);
}

QCoro::Task<> LifecycleCalls::dropOtherAccounts() {
    QList<Entry> entries = load();
    const qsizetype before = entries.size();
    entries.removeIf([this](const Entry &entry) { return !mayDeliver(entry); });
    if (entries.size() != before)
        co_await save(std::move(entries));
}

QCoro::Task<> LifecycleCalls::drain() {
    QPointer<LifecycleCalls> self(this);
    // After the run under way, which may have stopped short of calls stored meanwhile. Its end is
    // awaited as a future, each waiter on a watcher of its own: a signal that ends two runs in a
    // row could otherwise resume a waiter that had already gone on.
    while (m_draining && m_runEnded) {
        const QFuture<void> ended = *m_runEnded;
        co_await ended;
        if (!self)
            co_return;
    }
    co_await _drain(false);
}

QCoro::Task<> LifecycleCalls::_drain(bool tellFirstFailure) {
    if (m_draining)
        co_return;
    m_draining = true;
    m_run = std::make_unique<QPromise<void>>();
    m_run->start();
    m_runEnded = m_run->future();
    m_lastRunFailed = false;
    QPointer<LifecycleCalls> self(this);
    while (true) {
        const QList<Entry> entries = load();
        const std::optional<qsizetype> next = nextToSend(entries);
        if (!next)
            break;
        const Entry front = entries.at(*next);
        const qsizetype position = *next;
        const std::optional<FailureClass> failure = co_await attempt(front);
        if (!self)
            co_return;
        // Done with when the server took it or its answer is final (a pause of a timer that no
        // longer runs); no answer, a busy server or a sign-in that must wait leaves it for later.
        if (failure && !delivery::timerCallDone(*failure)) {
            m_lastRunFailed = true;
            co_await m_outbox.noteCallFailure(position, front, *failure);
            if (!self)
                co_return;
            if (tellFirstFailure) {
                logKept(front.call, QStringLiteral("when the server answers"), load().size());
                emit stored();
            }
            break;
        }
        tellFirstFailure = false;
        // Calls stored while this one was under way are behind it: only the one sent goes.
        QList<Entry> now = load();
        if (position < now.size() && now.at(position) == front)
            now.removeAt(position);
        else
            now.removeOne(front); // the list changed meanwhile (another account's calls removed)
        co_await save(std::move(now));
        if (!self)
            co_return;
    }
    m_draining = false;
    // Finished after the flag is down: a waiter that goes on finds the run over.
    const std::unique_ptr<QPromise<void>> run = std::move(m_run);
    run->finish();
    emit drainEnded();
}

} // namespace velmora
