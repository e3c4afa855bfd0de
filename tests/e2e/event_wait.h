#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <functional>

// Waits by running the event loop as the application runs it. QTest's own waits (QTRY_*,
// qWait, qWaitFor) also force every pending deferred deletion on each pass, which the application
// never does: a wait must not change what is deleted when. Nothing in the end-to-end test may use
// them.
inline void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// True as soon as `condition` holds; false when it still does not after `timeoutMs`.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        runEventLoopFor(20);
    }
    return true;
}

#define E2E_TRY_VERIFY(expr, timeoutMs)                                                                      \
    do {                                                                                                     \
        const bool held_ = waitUntil([&]() -> bool { return bool(expr); }, timeoutMs);                       \
        QVERIFY2(held_, "still false after the wait: " #expr);                                               \
    } while (false)

#define E2E_TRY_COMPARE(actual, expected, timeoutMs)                                                         \
    do {                                                                                                     \
        (void)waitUntil([&]() -> bool { return (actual) == (expected); }, timeoutMs);                        \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)
