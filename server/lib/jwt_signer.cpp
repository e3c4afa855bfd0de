#include "jwt_signer.h"

#include "secrets.h"
#include "server_log.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velmora::server {
namespace {
using json = nlohmann::ordered_json;

constexpr int secretBytes = 64;
constexpr int minimumSecretBytes = 32;

std::optional<QByteArray> fromBase64Url(const QByteArray &text) {
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding |
                                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<json> decodeSegment(const QByteArray &segment) {
    const auto bytes = fromBase64Url(segment);
    if (!bytes)
        return std::nullopt;
    json value = json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}
} // namespace

JwtSigner::JwtSigner(QByteArray secret) : m_secret(std::move(secret)) {
    if (m_secret.size() < minimumSecretBytes)
        throw std::invalid_argument("the signing key is too short");
}

QByteArray JwtSigner::sign(const QByteArray &signingInput) const {
    return QMessageAuthenticationCode::hash(signingInput, m_secret, QCryptographicHash::Sha256);
}

QString JwtSigner::issue(const QString &subject, qint64 issuedAtSeconds, qint64 ttlSeconds) const {
    json header = json::object();
    header["alg"] = "HS256";
    header["typ"] = "JWT";
    json payload = json::object();
    payload["sub"] = subject.toStdString();
    payload["iat"] = issuedAtSeconds;
    payload["exp"] = issuedAtSeconds + ttlSeconds;
    payload["jti"] = secrets::randomToken(12).toStdString();
    const QByteArray input = secrets::base64Url(QByteArray::fromStdString(header.dump())) + '.' +
                             secrets::base64Url(QByteArray::fromStdString(payload.dump()));
    return QString::fromLatin1(input + '.' + secrets::base64Url(sign(input)));
}

JwtSigner::Verified JwtSigner::verify(const QString &token, qint64 nowSeconds) const {
    Verified out;
    const QByteArray raw = token.toLatin1();
    const QList<QByteArray> parts = raw.split('.');
    if (token.size() > 4096 || parts.size() != 3)
        return out;
    const auto header = decodeSegment(parts[0]);
    // The algorithm is fixed here, never taken from the token: "none" or any other value fails.
    if (!header || !header->contains("alg") || header->at("alg") != "HS256")
        return out;
    const auto signature = fromBase64Url(parts[2]);
    if (!signature)
        return out;
    if (!secrets::constantTimeEquals(sign(parts[0] + '.' + parts[1]), *signature)) {
        out.check = Check::badSignature;
        return out;
    }
    const auto payload = decodeSegment(parts[1]);
    if (!payload)
        return out;
    const auto sub = payload->find("sub");
    const auto exp = payload->find("exp");
    if (sub == payload->end() || !sub->is_string() || exp == payload->end() || !exp->is_number_integer())
        return out;
    out.subject = QString::fromStdString(sub->get<std::string>());
    out.check = nowSeconds >= exp->get<qint64>() ? Check::expired : Check::valid;
    return out;
}

QByteArray JwtSigner::loadOrCreateSecret(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return createSecret(path);
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (file.permissions() & others) {
        qCWarning(lcServer).noquote()
            << "The signing key file " + path + " was readable by others; it is now private to its owner";
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    const QByteArray secret = QByteArray::fromBase64(file.readAll().trimmed());
    if (secret.size() < minimumSecretBytes) {
        // What a start cut short used to leave behind. No token can have been signed with a key
        // this short, so a new one loses nothing, while refusing would stop every later start.
        qCWarning(lcServer).noquote()
            << "The signing key file " + path + " held no usable key; a new key was made";
        file.close();
        return createSecret(path);
    }
    return secret;
}

QByteArray JwtSigner::createSecret(const QString &path) {
    const QByteArray secret = secrets::randomBytes(secretBytes);
    // Written beside the file and renamed over it: the file holds either no key or a whole one,
    // whenever the process ends.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    // Private before the key is in it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error("cannot make " + path.toStdString() + " private");
    const QByteArray text = secret.toBase64();
    if (file.write(text) != text.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return secret;
}

} // namespace velmora::server
