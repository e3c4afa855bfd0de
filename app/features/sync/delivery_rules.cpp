#include "features/sync/delivery_rules.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace velmora::delivery {

namespace {
constexpr std::array<std::chrono::milliseconds, 4> ladder{std::chrono::seconds(5), std::chrono::seconds(30),
                                                          std::chrono::minutes(2), longestBackoff};
} // namespace

Verdict verdictFor(Work work, FailureClass failure, std::int64_t refusalsBefore) {
    const std::int64_t before = std::max<std::int64_t>(refusalsBefore, 0);
    switch (failure) {
    case FailureClass::NoResponse:
    case FailureClass::Retryable:
    case FailureClass::Unauthorised:
    case FailureClass::SignInUnreadable:
        return {Action::tryLater, false, before};
    case FailureClass::RefusedForGood:
    case FailureClass::NotSent:
        break;
    }
    if (work == Work::timerCall)
        return {Action::done, true, before + 1};
    const std::int64_t refusals = before + 1;
    return {refusals < maxRefusals ? Action::tryLater : Action::setAside, true, refusals};
}

bool timerCallDone(FailureClass failure) {
    return verdictFor(Work::timerCall, failure, 0).action == Action::done;
}

std::chrono::milliseconds backoff(std::size_t failuresInARow) {
    const std::size_t step = failuresInARow == 0 ? 0 : failuresInARow - 1;
    return ladder[std::min(step, ladder.size() - 1)];
}

std::optional<qsizetype> nextCall(const QList<QueuedCall> &calls) {
    // The time logs with a call waiting before the one looked at.
    QSet<QString> waiting;
    bool anyWaiting = false;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QueuedCall &call = calls.at(i);
        if (!call.ownAccount)
            continue;
        const bool held = call.isSubmit && call.timeLogId && call.submitHeld;
        const bool behind = call.timeLogId ? waiting.contains(*call.timeLogId) : anyWaiting;
        if (!held && !behind)
            return i;
        anyWaiting = true;
        if (call.timeLogId)
            waiting.insert(*call.timeLogId);
    }
    return std::nullopt;
}

QString actionName(Action action) {
    switch (action) {
    case Action::done:
        return QStringLiteral("done");
    case Action::tryLater:
        return QStringLiteral("try later");
    case Action::setAside:
        break;
    }
    return QStringLiteral("set aside");
}

} // namespace velmora::delivery
