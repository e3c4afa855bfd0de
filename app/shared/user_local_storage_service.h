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

// The account a sign-in belongs to: the server's user id, and how the user knows it.
struct VELMORA_APP_EXPORT SignedInAccount {
    QString id;
    QString name; // the e-mail address or name the sign-in answer gave; may be empty
    bool operator==(const SignedInAccount &) const = default;
};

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
    // {"id": user id, "name": text}: the account signed in, readable without the keyring.
    static constexpr const char *accountKey = "signed_in_account";

    // With an `origin`, the stored tokens belong to that API origin: tokens another origin issued
    // (the API address changed, or an older build stored them without saying where from) are
    // removed and the user starts signed out, so one server's tokens never reach another.
    UserLocalStorageService(StorageService &storage, SecureStore &secure, const Clock &clock,
                            QString origin = {});
    // "scheme://host:port" of the URL, the port always written.
    static QString originOf(const QUrl &url);

    // A keyring that refuses the token fails the call, and the session stays as it was.
    QCoro::Task<> saveAuthSession(const QString &accessToken);
    QCoro::Task<> saveRefreshToken(const QString &refreshToken);
    // The pair the server just renewed. The server has spent the refresh token used, so these are
    // the only good ones: when the keyring refuses them (locked, its dialog unanswered) they are
    // kept for this run and written again at each later use until the keyring takes them.
    QCoro::Task<> saveRenewedSession(const QString &accessToken, const QString &refreshToken);
    QCoro::Task<> forgetRefreshToken();
    QCoro::Task<> clearAuthSession();
    // Notes who signed in, from the sign-in answer.
    QCoro::Task<> saveAccount(SignedInAccount account);
    // The account signed in now; none when signed out, or when the sign-in did not say (a token
    // that is not a JWT, stored by a build that did not note the account).
    std::optional<SignedInAccount> account() const;

    QCoro::Task<QString> getAccessToken();  // empty when none
    QCoro::Task<QString> getRefreshToken(); // empty when none
    std::optional<DateTime> getTokenExpiry() const;
    QCoro::Task<bool> isActivated();

    bool hasSeenMonitoringInfo() const;
    QCoro::Task<bool> markMonitoringInfoSeen();

    // The "exp" claim of a JWT as local time; none when the token is not a JWT with an integer "exp".
    static std::optional<DateTime> _jwtExpiry(const QString &token);

    // The "sub" claim of a JWT: the user it was issued to.
    static std::optional<QString> _jwtSubject(const QString &token);

private:
    // Whether the stored tokens belong to this origin; removes them when they do not.
    QCoro::Task<bool> _tokensAreOurs();
    // A token as the keyring holds it, read from the keyring once per run and kept in memory from
    // then on: every request needs it, and each keyring read is a D-Bus round trip that may wait
    // on an unlock prompt. Writes go to the keyring first, then here.
    QCoro::Task<std::optional<QString>> _readToken(const char *key);
    // `keepRefused`: a value the keyring refuses is kept here, marked unsaved, instead of failing.
    QCoro::Task<> _writeToken(const char *key, std::optional<QString> value, bool keepRefused = false);
    QCoro::Task<> _saveAuthSession(const QString &accessToken, bool keepRefused);
    struct Remembered {
        bool read = false;
        std::optional<QString> value;
        // Counts the writes, so a read that a write overtook does not put back what it read.
        quint64 generation = 0;
        // Held here only: the keyring refused it.
        bool unsaved = false;
        bool saving = false;
    };
    Remembered &_remembered(const char *key);

    StorageService &m_storage;
    SecureStore &m_secure;
    const Clock &m_clock;
    QString m_origin;
    Remembered m_access;
    Remembered m_refresh;
};

} // namespace velmora
