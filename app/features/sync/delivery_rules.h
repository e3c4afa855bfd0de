#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/api/api_utils/app_exception.h"
#include "velmora_app_export.h"

namespace velmora {

// The rules every path that delivers tracked work follows: what happens to a piece of work after
// a failed attempt, how long to wait before the next one, and which timer call may go next. Pure
// functions of their arguments, so the live uploads, the stored timer calls and the sync of kept
// work all decide the same way.
namespace delivery {

// What is being delivered.
enum class Work {
    timerCall,  // pause, resume, stop or submit of a time log
    screenshot, // one image of a capture pass
    activities, // a batch of activity samples
};

enum class Action {
    // Nothing more to do with it: the server's answer is final for a timer call (a pause of a
    // timer that no longer runs). Logged by the caller.
    done,
    // Kept and tried again later, after the back-off.
    tryLater,
    // Taken out of the queue with the reason and kept where the user can see it: the server
    // refused it for good often enough.
    setAside,
};

struct Verdict {
    Action action = Action::tryLater;
    // Whether this failure was a refusal (counted), not one that says nothing about the work.
    bool refused = false;
    // Refusals for good counted after this failure, the one just seen included.
    std::int64_t refusals = 0;
    bool operator==(const Verdict &) const = default;
};

// Refusals for good after which a screenshot or activity batch is set aside. A refusal can be
// a passing state of the server (a time log being closed by another device), so one is not
// enough; three in separate runs are its answer.
inline constexpr std::int64_t maxRefusals = 3;

// The verdict on `work` after an attempt that failed with `failure`, refused for good
// `refusalsBefore` times in earlier attempts.
//
// No answer, an answer worth trying again (5xx, 408, 429, 3xx, a body that cannot be read), a
// sign-in the server no longer takes and a sign-in that cannot be read on this computer (a locked
// keyring) say nothing about the work itself: it is tried later, uncounted. A refusal for good,
// and a failure on this side (a file that cannot be read), are final for a timer call and counted
// for captured work until maxRefusals.
VELMORA_APP_EXPORT Verdict verdictFor(Work work, FailureClass failure, std::int64_t refusalsBefore);

// Whether a timer call that failed so is done with: the server's answer is final for it.
VELMORA_APP_EXPORT bool timerCallDone(FailureClass failure);

// How long to wait before the next attempt after `failuresInARow` attempts that left something
// undelivered (1 for the first): 5 s, 30 s, 2 min, then 10 min for every further one. A server
// that stays away is not hammered, one that comes back soon is not waited for long.
VELMORA_APP_EXPORT std::chrono::milliseconds backoff(std::size_t failuresInARow);
// The longest wait of the ladder.
inline constexpr std::chrono::milliseconds longestBackoff = std::chrono::minutes(10);

// A stored timer call as the ordering rule sees it.
struct QueuedCall {
    // The time log it is about; none for a call made before the time log was known.
    std::optional<QString> timeLogId;
    bool isSubmit = false;
    // The account signed in now made it (or it names none): others wait for their own sign-in.
    bool ownAccount = true;
    // For a submit: its time log still has captured work on its way, which must arrive first.
    bool submitHeld = false;
};

// The position of the call to send next, none when nothing may go. Calls of a time log go in the
// order they were made and none overtakes one still waiting (a pause that got no answer stays
// ahead of the resume after it); a call that names no time log waits behind anything waiting. A
// held submit waits for its own time log's work and holds that time log's later calls, never
// another time log's. Another account's calls keep their place without holding this account's.
VELMORA_APP_EXPORT std::optional<qsizetype> nextCall(const QList<QueuedCall> &calls);

// "done", "try later", "set aside", for log lines.
VELMORA_APP_EXPORT QString actionName(Action action);

} // namespace delivery
} // namespace velmora
