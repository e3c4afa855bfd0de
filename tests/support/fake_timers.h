#pragma once

#include "shared/timers.h"

#include "fake_clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <vector>

// Timers driven by a FakeClock: advance() moves the clock and fires every timer that falls due
// on the way, in time order, letting the event loop run after each tick so the work a tick
// starts (channel answers, store writes) gets going. Like the event loop's timers they run on
// the monotonic reading: setting the wall clock fires nothing.
class FakeTimers : public velmora::Timers {
public:
    explicit FakeTimers(FakeClock &clock) : m_clock(clock) {}

    std::unique_ptr<velmora::PeriodicTimer> periodic(std::chrono::milliseconds period,
                                                     std::function<void()> onTick) override {
        auto entry = std::make_shared<Entry>();
        entry->period = period;
        entry->due = m_clock.reading() + period;
        entry->tick = std::move(onTick);
        entry->order = m_next++;
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    void advance(std::chrono::microseconds by) {
        const std::chrono::microseconds target = m_clock.reading() + by;
        for (;;) {
            std::erase_if(m_entries, [](const auto &e) { return !e->active; });
            std::shared_ptr<Entry> next;
            for (const auto &e : m_entries) {
                if (e->due <= target &&
                    (!next || e->due < next->due || (e->due == next->due && e->order < next->order)))
                    next = e;
            }
            if (!next)
                break;
            m_clock.advance(next->due - m_clock.reading());
            next->due = next->due + next->period;
            const auto tick = next->tick; // the tick may cancel its own timer
            tick();
            settle();
        }
        m_clock.advance(target - m_clock.reading());
        settle();
    }

    int activeCount() const {
        return int(
            std::count_if(m_entries.begin(), m_entries.end(), [](const auto &e) { return e->active; }));
    }

    static void settle() {
        for (int i = 0; i < 8; ++i)
            QCoreApplication::processEvents();
    }

private:
    struct Entry {
        std::chrono::milliseconds period{0};
        std::chrono::microseconds due{0};
        std::function<void()> tick;
        bool active = true;
        unsigned long long order = 0;
    };
    struct Handle : velmora::PeriodicTimer {
        explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
        ~Handle() override { m_entry->active = false; }
        void cancel() override { m_entry->active = false; }
        bool isActive() const override { return m_entry->active; }
        std::chrono::milliseconds period() const override { return m_entry->period; }
        std::shared_ptr<Entry> m_entry;
    };

    FakeClock &m_clock;
    std::vector<std::shared_ptr<Entry>> m_entries;
    unsigned long long m_next = 0;
};
