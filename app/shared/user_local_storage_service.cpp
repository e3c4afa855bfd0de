#include "shared/user_local_storage_service.h"

#include "platform/secure_store.h"
#include "services/storage_service.h"
#include "shared/clock.h"
#include "shared/logging.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace velmora {
namespace {

// The claims of a JWT; none for a token that is not one. Throws for a JWT whose payload cannot
// be read.
std::optional<nlohmann::json> jwtClaims(const QString &token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray payload = parts.at(1).toLatin1();
    while (payload.size() % 4 != 0)
        payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding |
                                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw std::runtime_error("the payload is not base64url");
    const QString text = QString::fromUtf8(*decoded);
    if (text.contains(QChar::ReplacementCharacter))
        throw std::runtime_error("the payload is not UTF-8");
    // The parser's own message quotes the text it read; keep the token's content out of the log.
    auto claims = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (claims.is_discarded())
        throw std::runtime_error("the payload is not JSON");
    return claims;
}

} // namespace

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

UserLocalStorageService::Remembered &UserLocalStorageService::_remembered(const char *key) {
    return qstrcmp(key, accessTokenKey) == 0 ? m_access : m_refresh;
}

QCoro::Task<std::optional<QString>> UserLocalStorageService::_readToken(const char *key) {
    Remembered &remembered = _remembered(key);
    if (remembered.read) {
        // A copy: the task's result is moved from what co_return names.
        std::optional<QString> copy = remembered.value;
        if (remembered.unsaved && !remembered.saving) {
            // Another try at the keyring (unlocked by now, perhaps); the value is good either way.
            remembered.saving = true;
            const quint64 generation = remembered.generation;
            const QString name = QLatin1String(key);
            bool saved = false;
            try {
                if (copy)
                    co_await m_secure.write(name, *copy);
                else
                    co_await m_secure.remove(name);
                saved = true;
            } catch (...) {
            }
            Remembered &now = _remembered(key);
            now.saving = false;
            if (saved && now.generation == generation) {
                now.unsaved = false;
                qCInfo(lcUserLocalStorage).noquote()
                    << QStringLiteral("the keyring took the kept %1").arg(name);
            }
        }
        co_return copy;
    }
    // A failed read throws past this point and is asked again next time.
    const QString name = QLatin1String(key);
    const quint64 generation = remembered.generation;
    const std::optional<QString> value = co_await m_secure.read(name);
    Remembered &now = _remembered(key);
    // A write that came meanwhile knows better than this read.
    if (now.generation == generation && !now.read) {
        now.read = true;
        now.value = value;
    }
    co_return value;
}

QCoro::Task<> UserLocalStorageService::_writeToken(const char *key, std::optional<QString> value,
                                                   bool keepRefused) {
    const QString name = QLatin1String(key);
    // Forgotten first: should the keyring fail half-way, the next read asks it what it holds.
    Remembered &before = _remembered(key);
    before = Remembered{.read = false, .value = std::nullopt, .generation = before.generation + 1};
    std::exception_ptr failure;
    try {
        if (value)
            co_await m_secure.write(name, *value);
        else
            co_await m_secure.remove(name);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !keepRefused)
        std::rethrow_exception(failure);
    if (failure)
        qCWarning(lcUserLocalStorage).noquote()
            << QStringLiteral("the keyring did not take the renewed %1; it is kept for this run and saved at "
                              "its next use")
                   .arg(name);
    Remembered &after = _remembered(key);
    after = Remembered{.read = true,
                       .value = std::move(value),
                       .generation = after.generation + 1,
                       .unsaved = failure != nullptr,
                       .saving = false};
}

QCoro::Task<> UserLocalStorageService::saveAuthSession(const QString &accessToken) {
    co_await _saveAuthSession(accessToken, false);
}

QCoro::Task<> UserLocalStorageService::saveRenewedSession(const QString &accessToken,
                                                          const QString &refreshToken) {
    co_await _saveAuthSession(accessToken, true);
    std::optional<QString> stored = refreshToken;
    co_await _writeToken(refreshTokenKey, std::move(stored), true);
}

QCoro::Task<> UserLocalStorageService::_saveAuthSession(const QString &accessToken, bool keepRefused) {
    // Named values only: GCC 12 mishandles temporaries built inside a co_await expression.
    std::optional<QString> stored = accessToken;
    co_await _writeToken(accessTokenKey, std::move(stored), keepRefused);
    if (!m_origin.isEmpty())
        co_await m_storage.setString(QLatin1String(tokenOriginKey), m_origin);
    DateTime expiry;
    if (const auto fromToken = _jwtExpiry(accessToken))
        expiry = *fromToken;
    else
        expiry = m_clock.now().toLocal() + std::chrono::seconds(3600);
    co_await m_storage.setString(QLatin1String(tokenExpiryKey), expiry.toIso8601String());
    // The token names its user: the account is known even where the sign-in answer did not say.
    if (const std::optional<QString> subject = _jwtSubject(accessToken)) {
        const std::optional<SignedInAccount> known = account();
        if (!known || known->id != *subject) {
            SignedInAccount named{.id = *subject, .name = {}};
            co_await saveAccount(std::move(named));
        }
    }
    qCInfo(lcUserLocalStorage).noquote() << "Auth session saved (expiry=" + expiry.toIso8601String() + ")";
}

QCoro::Task<> UserLocalStorageService::saveRefreshToken(const QString &refreshToken) {
    std::optional<QString> stored = refreshToken;
    co_await _writeToken(refreshTokenKey, std::move(stored));
}

QCoro::Task<> UserLocalStorageService::forgetRefreshToken() {
    std::optional<QString> none;
    co_await _writeToken(refreshTokenKey, std::move(none));
}

QCoro::Task<> UserLocalStorageService::clearAuthSession() {
    std::optional<QString> noAccess;
    std::optional<QString> noRefresh;
    co_await _writeToken(accessTokenKey, std::move(noAccess));
    co_await _writeToken(refreshTokenKey, std::move(noRefresh));
    co_await m_storage.remove(QLatin1String(tokenExpiryKey));
    co_await m_storage.remove(QLatin1String(tokenOriginKey));
    co_await m_storage.remove(QLatin1String(accountKey));
}

QCoro::Task<> UserLocalStorageService::saveAccount(SignedInAccount account) {
    nlohmann::json stored = nlohmann::json::object();
    stored["id"] = account.id.toStdString();
    stored["name"] = account.name.toStdString();
    co_await m_storage.setString(QLatin1String(accountKey), QString::fromStdString(stored.dump()));
}

std::optional<SignedInAccount> UserLocalStorageService::account() const {
    const std::optional<QString> text = m_storage.getString(QLatin1String(accountKey));
    if (!text)
        return std::nullopt;
    const auto stored = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (!stored.is_object() || !stored.contains("id") || !stored["id"].is_string())
        return std::nullopt;
    SignedInAccount out;
    out.id = QString::fromStdString(stored["id"].get<std::string>());
    if (stored.contains("name") && stored["name"].is_string())
        out.name = QString::fromStdString(stored["name"].get<std::string>());
    if (out.id.isEmpty())
        return std::nullopt;
    return out;
}

QCoro::Task<QString> UserLocalStorageService::getAccessToken() {
    const bool ours = co_await _tokensAreOurs();
    if (!ours)
        co_return QString();
    const std::optional<QString> token = co_await _readToken(accessTokenKey);
    co_return token.value_or(QString());
}

QCoro::Task<QString> UserLocalStorageService::getRefreshToken() {
    const bool ours = co_await _tokensAreOurs();
    if (!ours)
        co_return QString();
    const std::optional<QString> token = co_await _readToken(refreshTokenKey);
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
    const std::optional<QString> token = co_await _readToken(accessTokenKey);
    co_return token.has_value();
}

bool UserLocalStorageService::hasSeenMonitoringInfo() const {
    return m_storage.getBool(QLatin1String(monitoringInfoSeenKey)).value_or(false);
}

QCoro::Task<bool> UserLocalStorageService::markMonitoringInfoSeen() {
    co_return co_await m_storage.setBool(QLatin1String(monitoringInfoSeenKey), true);
}

std::optional<DateTime> UserLocalStorageService::_jwtExpiry(const QString &token) {
    try {
        const std::optional<nlohmann::json> claims = jwtClaims(token);
        if (!claims)
            return std::nullopt;
        const auto exp = claims->find("exp");
        if (!claims->is_object() || exp == claims->end() || !exp->is_number_integer())
            return std::nullopt;
        return DateTime::fromSecondsSinceEpoch(exp->get<std::int64_t>()).toLocal();
    } catch (const std::exception &e) {
        qCWarning(lcUserLocalStorage).noquote()
            << QStringLiteral("JWT expiry parse failed: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

std::optional<QString> UserLocalStorageService::_jwtSubject(const QString &token) {
    try {
        const std::optional<nlohmann::json> claims = jwtClaims(token);
        if (!claims || !claims->is_object())
            return std::nullopt;
        const auto sub = claims->find("sub");
        if (sub == claims->end() || !sub->is_string() || sub->get<std::string>().empty())
            return std::nullopt;
        return QString::fromStdString(sub->get<std::string>());
    } catch (const std::exception &) {
        return std::nullopt; // _jwtExpiry has said why
    }
}

} // namespace velmora
