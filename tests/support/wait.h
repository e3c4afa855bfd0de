#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <variant>

// How long awaitTask lets a task run. Every task a test awaits talks to loopback servers, files
// or the session's keyring: a task still running after this has hung.
inline constexpr std::chrono::milliseconds awaitTaskTimeout{5000};

// Thrown by awaitTask when the task did not end in time, after the failure was recorded at the
// caller's line. It is not a std::exception on purpose: no `catch (const std::exception &)` in a
// test may take it for the task's own error. QtTest reports it as an unhandled exception and ends
// the run, which beats waiting for CTest's time-out with nothing said.
struct AwaitTaskTimedOut {};

namespace wait_detail {

template <typename T> struct Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    QEventLoop *loop = nullptr; // the loop waiting for the end, while it waits
    bool done = false;
    std::exception_ptr error;
    std::optional<Value> value;
};

// Owns the task and the outcome in its own frame: when the wait gives up, the task may still end
// later and then writes into the outcome, never into the waiter's stack.
template <typename T> QCoro::Task<> runToEnd(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

} // namespace wait_detail

// Runs the event loop until a task ends and gives back its result, rethrowing what it threw
// (QCoro's own waitFor never returns when the task throws). A task that does not end within
// awaitTaskTimeout fails the test at the caller's line instead of hanging it.
//
// A plain QEventLoop, not QTest::qWaitFor: QTest's waits also force every pending deferred
// deletion on each pass, which code that hands an object to deleteLater() mid-work does not expect.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::source_location where = std::source_location::current()) {
    auto outcome = std::make_shared<wait_detail::Outcome<T>>();
    // Runs up to the task's first suspension; a task that needs no event loop is done here.
    QCoro::Task<> runner = wait_detail::runToEnd(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(awaitTaskTimeout);
        outcome->loop = &loop;
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done) {
        const QByteArray message = "the awaited task did not end within " +
                                   QByteArray::number(qint64(awaitTaskTimeout.count())) + " ms";
        QTest::qFail(message.constData(), where.file_name(), int(where.line()));
        // `runner` lets go of its frame, which ends with the task if it ever does.
        throw AwaitTaskTimedOut{};
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (std::is_void_v<T>)
        return;
    else
        return std::move(*outcome->value);
}

// Returns true once every event posted before the call (queued signals and invocations, answers
// of in-process channels) has been delivered: posted events go out in the order they were
// posted. A completion point for work that travels only through this thread's event queue.
inline bool drainPostedEvents() {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([reached] { return *reached; }, int(awaitTaskTimeout.count()));
}

// For a check that something did not happen where nothing marks the moment it would have
// happened (a request that must never be sent at all): gives the unwanted effect `bound` to
// show and returns true when it stayed away. Wherever a completion point exists (a signal, a
// count reaching its value, a task ending), wait for that instead.
inline bool staysAway(const std::function<bool()> &unwanted,
                      std::chrono::milliseconds bound = std::chrono::milliseconds(300)) {
    return !QTest::qWaitFor(unwanted, int(bound.count()));
}
