#include "login_throttle.h"

#include <algorithm>

namespace velmora::server {
namespace {
QString addressKey(const QString &address) {
    return QStringLiteral("a:") + address;
}
QString userKey(const QString &username) {
    // Names longer than any account's are all one key: they cannot sign in anyway.
    return QStringLiteral("u:") + username.left(201);
}
} // namespace

LoginThrottle::LoginThrottle(const ServerClock &clock) : m_clock(clock) {}

qint64 LoginThrottle::waitMs(const QString &key, const Limits &limits, qint64 now) {
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return 0;
    const Entry &e = *it;
    if (now - e.lastFailureAt > limits.forgetAfterMs && e.checking == 0)
        return 0;
    if (e.failures + e.checking < limits.freeFailures)
        return 0;
    // Past the free attempts, one at a time.
    if (e.checking > 0)
        return 1000;
    if (e.failures < limits.freeFailures)
        return 0;
    const int doublings = std::min(e.failures - limits.freeFailures, 30);
    const qint64 delay = std::min(limits.firstDelayMs << doublings, limits.maxDelayMs);
    return std::max<qint64>(0, e.lastFailureAt + delay - now);
}

qint64 LoginThrottle::secondsToWait(const QString &address, const QString &username) {
    const qint64 now = m_clock.nowMs();
    const qint64 ms =
        std::max(waitMs(addressKey(address), perAddress, now), waitMs(userKey(username), perUser, now));
    return (ms + 999) / 1000;
}

LoginThrottle::Entry &LoginThrottle::entry(const QString &key, qint64 now) {
    if (!m_entries.contains(key) && m_entries.size() >= maxKeys)
        forgetStale(now);
    return m_entries[key];
}

void LoginThrottle::started(const QString &address, const QString &username) {
    const qint64 now = m_clock.nowMs();
    ++entry(addressKey(address), now).checking;
    ++entry(userKey(username), now).checking;
}

void LoginThrottle::finished(const QString &address, const QString &username, bool accepted) {
    const qint64 now = m_clock.nowMs();
    const struct {
        QString key;
        Limits limits;
    } keys[] = {{addressKey(address), perAddress}, {userKey(username), perUser}};
    for (const auto &[key, limits] : keys) {
        Entry &e = entry(key, now);
        e.checking = std::max(0, e.checking - 1);
        if (accepted) {
            // The right password clears both counts: many people share an address (an office,
            // a proxy), and one person's typos must not keep the others out. Guesses at other
            // accounts stay held back by each name's own count.
            e.failures = 0;
        } else {
            if (now - e.lastFailureAt > limits.forgetAfterMs)
                e.failures = 0;
            ++e.failures;
            e.lastFailureAt = now;
        }
        if (e.failures == 0 && e.checking == 0)
            m_entries.remove(key);
    }
}

void LoginThrottle::forgetStale(qint64 now) {
    const qint64 forgetAfter = std::max(perUser.forgetAfterMs, perAddress.forgetAfterMs);
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->checking == 0 && now - it->lastFailureAt > forgetAfter ? m_entries.erase(it) : std::next(it);
    // Still full: the oldest failures go, so that the table stays bounded.
    while (m_entries.size() >= maxKeys) {
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->checking == 0 && (oldest == m_entries.end() || it->lastFailureAt < oldest->lastFailureAt))
                oldest = it;
        if (oldest == m_entries.end())
            break;
        m_entries.erase(oldest);
    }
}

} // namespace velmora::server
