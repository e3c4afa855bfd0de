#include "shared/user_local_storage_service.h"

#include "platform/secure_store.h"
#include "services/storage_service.h"
#include "shared/clock.h"
#include "shared/logging.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace velmora {

UserLocalStorageService::UserLocalStorageService(StorageService &storage, SecureStore &secure,
                                                 const Clock &clock, QString origin)
    : m_storage(storage), m_secure(secure), m_clock(clock), m_origin(std::move(origin)) {}

QString UserLocalStorageService::originOf(const QUrl &url) {
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort));
}

QCoro::Task<bool> UserLocalStorageService::_tokensAreOurs() {
    if (m_origin.isEmpty())
        co_return true;
    const std::optional<QString> stored = m_storage.getString(QLatin1String(tokenOriginKey));
    if (stored == m_origin)
        co_return true;
    // Issued by another origin, or stored without one: gone, whatever the keyring holds.
    // One wait per statement, into named values: GCC 12 mishandles a co_await inside a larger
    // expression.
    const QString accessKey = QLatin1String(accessTokenKey);
    const QString refreshKey = QLatin1String(refreshTokenKey);
    const std::optional<QString> access = co_await m_secure.read(accessKey);
    const std::optional<QString> refresh = co_await m_secure.read(refreshKey);
    if (access || refresh) {
        qCWarning(lcUserLocalStorage).noquote() << "the stored session was issued by " +
                                                       stored.value_or(QStringLiteral("an unknown server")) +
                                                       ", not by " + m_origin + ": signed out";
        co_await clearAuthSession();
    }
    co_return false;
}

QCoro::Task<> UserLocalStorageService::saveAuthSession(const QString &accessToken) {
    co_await m_secure.write(QLatin1String(accessTokenKey), accessToken);
    if (!m_origin.isEmpty())
        co_await m_storage.setString(QLatin1String(tokenOriginKey), m_origin);
    DateTime expiry;
    if (const auto fromToken = _jwtExpiry(accessToken))
        expiry = *fromToken;
    else
        expiry = m_clock.now().toLocal() + std::chrono::seconds(3600);
    co_await m_storage.setString(QLatin1String(tokenExpiryKey), expiry.toIso8601String());
    qCInfo(lcUserLocalStorage).noquote() << "Auth session saved (expiry=" + expiry.toIso8601String() + ")";
}

QCoro::Task<> UserLocalStorageService::saveRefreshToken(const QString &refreshToken) {
    co_await m_secure.write(QLatin1String(refreshTokenKey), refreshToken);
}

QCoro::Task<> UserLocalStorageService::clearAuthSession() {
    co_await m_secure.remove(QLatin1String(accessTokenKey));
    co_await m_secure.remove(QLatin1String(refreshTokenKey));
    co_await m_storage.remove(QLatin1String(tokenExpiryKey));
    co_await m_storage.remove(QLatin1String(tokenOriginKey));
}

QCoro::Task<QString> UserLocalStorageService::getAccessToken() {
    const bool ours = co_await _tokensAreOurs();
    if (!ours)
        co_return QString();
    const auto token = co_await m_secure.read(QLatin1String(accessTokenKey));
    co_return token.value_or(QString());
}

QCoro::Task<QString> UserLocalStorageService::getRefreshToken() {
    const bool ours = co_await _tokensAreOurs();
    if (!ours)
        co_return QString();
    const auto token = co_await m_secure.read(QLatin1String(refreshTokenKey));
    co_return token.value_or(QString());
}

std::optional<DateTime> UserLocalStorageService::getTokenExpiry() const {
    const auto text = m_storage.getString(QLatin1String(tokenExpiryKey));
    if (!text)
        return std::nullopt;
    return DateTime::tryParse(*text);
}

QCoro::Task<bool> UserLocalStorageService::isActivated() {
    const bool ours = co_await _tokensAreOurs();
    if (!ours)
        co_return false;
    co_return co_await m_secure.contains(QLatin1String(accessTokenKey));
}

bool UserLocalStorageService::hasSeenMonitoringInfo() const {
    return m_storage.getBool(QLatin1String(monitoringInfoSeenKey)).value_or(false);
}

QCoro::Task<bool> UserLocalStorageService::markMonitoringInfoSeen() {
    co_return co_await m_storage.setBool(QLatin1String(monitoringInfoSeenKey), true);
}

std::optional<DateTime> UserLocalStorageService::_jwtExpiry(const QString &token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    try {
        QByteArray payload = parts.at(1).toLatin1();
        while (payload.size() % 4 != 0)
            payload.append('=');
        const auto decoded = QByteArray::fromBase64Encoding(
            payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw std::runtime_error("the payload is not base64url");
        const QString text = QString::fromUtf8(*decoded);
        if (text.contains(QChar::ReplacementCharacter))
            throw std::runtime_error("the payload is not UTF-8");
        // The parser's own message quotes the text it read; keep the token's content out of the log.
        const auto claims = nlohmann::json::parse(text.toStdString(), nullptr, false);
        if (claims.is_discarded())
            throw std::runtime_error("the payload is not JSON");
        const auto exp = claims.find("exp");
        if (!claims.is_object() || exp == claims.end() || !exp->is_number_integer())
            return std::nullopt;
        return DateTime::fromSecondsSinceEpoch(exp->get<std::int64_t>()).toLocal();
    } catch (const std::exception &e) {
        qCWarning(lcUserLocalStorage).noquote()
            << QStringLiteral("JWT expiry parse failed: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace velmora
