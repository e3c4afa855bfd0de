#pragma once

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

class Clock;
class SecureStore;
class StorageService;

// The signed-in session: the two tokens in the secure store, their expiry and the
// monitoring-information flag in the preferences. No token value is ever logged.
class VELMORA_APP_EXPORT UserLocalStorageService {
public:
    static constexpr const char *accessTokenKey = "access_token";
    static constexpr const char *refreshTokenKey = "refresh_token";
    static constexpr const char *tokenExpiryKey = "token_expiry";
    static constexpr const char *monitoringInfoSeenKey = "monitoring_info_seen";
    // The API origin ("https://host:port") the stored tokens were issued by.
    static constexpr const char *tokenOriginKey = "token_origin";

    // With an `origin`, the stored tokens belong to that API origin: tokens another origin issued
    // (the API address changed, or an older build stored them without saying where from) are
    // removed and the user starts signed out, so one server's tokens never reach another.
    UserLocalStorageService(StorageService &storage, SecureStore &secure, const Clock &clock,
                            QString origin = {});
    // "scheme://host:port" of the URL, the port always written.
    static QString originOf(const QUrl &url);

    QCoro::Task<> saveAuthSession(const QString &accessToken);
    QCoro::Task<> saveRefreshToken(const QString &refreshToken);
    QCoro::Task<> clearAuthSession();

    QCoro::Task<QString> getAccessToken();  // empty when none
    QCoro::Task<QString> getRefreshToken(); // empty when none
    std::optional<DateTime> getTokenExpiry() const;
    QCoro::Task<bool> isActivated();

    bool hasSeenMonitoringInfo() const;
    QCoro::Task<bool> markMonitoringInfoSeen();

    // The "exp" claim of a JWT as local time; none when the token is not a JWT with an integer "exp".
    static std::optional<DateTime> _jwtExpiry(const QString &token);

private:
    // Whether the stored tokens belong to this origin; removes them when they do not.
    QCoro::Task<bool> _tokensAreOurs();

    StorageService &m_storage;
    SecureStore &m_secure;
    const Clock &m_clock;
    QString m_origin;
};

} // namespace velmora
