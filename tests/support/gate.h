#pragma once

// QCoro's header, not <coroutine> itself: moc cannot read the standard one, and QCoro's gives
// the same std::coroutine_handle to the compiler.
#include <QCoro/QCoroTask>

#include <utility>
#include <vector>

// A point coroutines wait at while the test keeps it closed: stands for an answer (a keyring
// read, say) that comes exactly when the test says, not after a guessed delay.
class Gate {
public:
    struct Awaiter {
        Gate &gate;
        bool await_ready() const noexcept { return gate.m_open; }
        void await_suspend(std::coroutine_handle<> waiter) { gate.m_waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    // co_await gate.pass(): goes on at once while the gate is open, else when it opens.
    Awaiter pass() { return Awaiter{*this}; }

    // From now on, those that come wait for open().
    void close() { m_open = false; }

    // Lets every waiting coroutine go on, in the order they came, and all later ones pass.
    void open() {
        m_open = true;
        const std::vector<std::coroutine_handle<>> waiting = std::exchange(m_waiting, {});
        for (const std::coroutine_handle<> waiter : waiting)
            waiter.resume();
    }

    // Coroutines waiting now.
    int waiting() const { return int(m_waiting.size()); }

private:
    bool m_open = true;
    std::vector<std::coroutine_handle<>> m_waiting;
};
