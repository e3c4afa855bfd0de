#pragma once

#include "server_clock.h"

#include <QHash>
#include <QString>

namespace velmora::server {

// Slows down password guessing on the sign-in page. Failed sign-ins are counted per client address
// and per user name; past a few free ones, every further failure doubles the wait before the next
// attempt (up to a ceiling), and a key is forgotten after a long quiet spell. While the wait runs,
// attempts are refused before any password is hashed, so guessing costs the server nothing.
// Only one attempt per key is checked at a time once the free ones are used up, so that a burst
// of parallel requests cannot slip past the count.
class LoginThrottle {
public:
    struct Limits {
        int freeFailures;
        qint64 firstDelayMs;
        qint64 maxDelayMs;
        qint64 forgetAfterMs;
    };
    // A person mistyping their password a few times is not held up; one address trying many
    // names gets more room than one name, since many people may share the address.
    static constexpr Limits perUser{5, 1000, 15 * 60 * 1000, 60 * 60 * 1000};
    static constexpr Limits perAddress{20, 1000, 15 * 60 * 1000, 60 * 60 * 1000};
    static constexpr qsizetype maxKeys = 10000;

    explicit LoginThrottle(const ServerClock &clock);

    // Whole seconds to wait before the next attempt from this address for this user name; 0 when
    // it may go ahead.
    qint64 secondsToWait(const QString &address, const QString &username);
    // An attempt is being checked; every started attempt is finished exactly once.
    void started(const QString &address, const QString &username);
    void finished(const QString &address, const QString &username, bool accepted);

private:
    struct Entry {
        int failures = 0;
        int checking = 0;
        qint64 lastFailureAt = 0;
    };

    qint64 waitMs(const QString &key, const Limits &limits, qint64 now);
    Entry &entry(const QString &key, qint64 now);
    void forgetStale(qint64 now);

    const ServerClock &m_clock;
    QHash<QString, Entry> m_entries; // "a:<address>" and "u:<user name>"
};

} // namespace velmora::server
