#include "password_hasher.h"

#include "secrets.h"

#include <QPasswordDigestor>

namespace velmora::server {
namespace {
constexpr int keyLength = 32;

QByteArray derive(const QString &password, const QByteArray &salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              keyLength);
}
} // namespace

PasswordHash PasswordHasher::hash(const QString &password, int iterations) {
    PasswordHash out;
    out.salt = secrets::randomBytes(16);
    out.iterations = iterations;
    out.hash = derive(password, out.salt, iterations);
    return out;
}

bool PasswordHasher::verify(const QString &password, const PasswordHash &stored) {
    if (stored.iterations <= 0 || stored.salt.isEmpty() || stored.hash.size() != keyLength)
        return false;
    return secrets::constantTimeEquals(derive(password, stored.salt, stored.iterations), stored.hash);
}

void PasswordHasher::burnEquivalentTime(const QString &password) {
    static const QByteArray salt = secrets::randomBytes(16);
    (void)derive(password, salt, defaultIterations);
}

} // namespace velmora::server
