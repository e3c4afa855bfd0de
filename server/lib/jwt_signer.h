#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::server {

// Access tokens: compact JWTs signed with HMAC-SHA256, carrying the user id ("sub"), the issue
// time ("iat"), the expiry ("exp", which the application reads to know when to refresh) and a
// random id ("jti") so that two tokens issued in the same second differ.
class JwtSigner {
public:
    enum class Check { valid, malformed, badSignature, expired };
    struct Verified {
        Check check = Check::malformed;
        QString subject;
    };

    explicit JwtSigner(QByteArray secret);

    QString issue(const QString &subject, qint64 issuedAtSeconds, qint64 ttlSeconds) const;
    // Only HS256 tokens signed with this key are accepted; a token is expired from its "exp"
    // second on.
    Verified verify(const QString &token, qint64 nowSeconds) const;

    // The signing key of a data folder: read from the file, or created there (readable by the
    // owner only) on first use or when the file holds no usable key. Throws std::runtime_error
    // when it can be neither.
    static QByteArray loadOrCreateSecret(const QString &path);

private:
    static QByteArray createSecret(const QString &path);

    QByteArray sign(const QByteArray &signingInput) const;

    QByteArray m_secret;
};

} // namespace velmora::server
