#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <utility>

namespace velmora {

// The tracker catches the failures of the calls it makes and logs them; the screens never see
// them. These keep that in one form for the tracker and the parts it is made of.

// The failure's message as the error reporter reads it.
QString trackerFailureText(std::exception_ptr error);

// "TrackerProvider: <what><message>" and the stack, in the tracker's log category.
void logTrackerFailure(const char *what, std::exception_ptr error);

// Awaits a call whose failure is only logged; true when it succeeded. It touches nothing of its
// caller, so a member coroutine may end on it without checking that its object is still there.
template <typename T> QCoro::Task<bool> loggedCall(const char *what, QCoro::Task<T> call) {
    try {
        co_await std::move(call);
        co_return true;
    } catch (...) {
        logTrackerFailure(what, std::current_exception());
    }
    co_return false;
}

} // namespace velmora
