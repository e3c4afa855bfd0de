#pragma once

#include "server_options.h"

#include <QByteArray>
#include <QString>

namespace velmora::server {

// A stored password: PBKDF2-HMAC-SHA256 over a random salt. The iteration count is kept with
// each hash so that it can be raised later without invalidating the stored ones.
struct PasswordHash {
    QByteArray salt;
    QByteArray hash;
    int iterations = 0;
};

class PasswordHasher {
public:
    static constexpr int defaultIterations = defaultPasswordIterations;

    static PasswordHash hash(const QString &password, int iterations = defaultIterations);
    static bool verify(const QString &password, const PasswordHash &stored);
    // Costs as much as a real check, for a user name that does not exist, so the answer time does
    // not tell which names do.
    static void burnEquivalentTime(const QString &password);
};

} // namespace velmora::server
