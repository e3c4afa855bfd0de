#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/api/api_utils/http_client.h"
#include "velmora_app_export.h"

namespace velmora {

class Clock;
class UserLocalStorageService;

// The sign-in cannot be renewed: there is no refresh token, or the server refused the one there
// is. Only a new sign-in helps; asking the server again would not.
class VELMORA_APP_EXPORT SignInRenewalNeeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Gives requests a usable access token and renews it with the refresh token. The refresh call
// has a client of its own, outside the main client's refresh cycle.
class VELMORA_APP_EXPORT TokenManager {
public:
    TokenManager(QUrl baseUrl, UserLocalStorageService &session, const Clock &clock,
                 std::chrono::milliseconds timeout);

    QUrl _refreshTokenEndpoint() const;

    // The token for "Authorization", refreshed first when it has expired; empty when there is
    // none. Never throws.
    QCoro::Task<QString> getAccessToken();
    // Throws SignInRenewalNeeded ("No refresh token available", "The sign-in must be renewed")
    // or "Token refresh failed" (no answer, or one that cannot be read). One refresh at a time
    // for every caller: a caller that comes while one is under way shares its outcome. A refresh
    // token the server refused is never sent again.
    QCoro::Task<> refreshToken();

private:
    QCoro::Task<> _refresh();

    QUrl m_baseUrl;
    UserLocalStorageService &m_session;
    const Clock &m_clock;
    std::chrono::milliseconds m_timeout;
    HttpClient m_refreshClient;
    // The refresh under way: its outcome, the failure it threw otherwise.
    std::optional<QFuture<bool>> m_refreshing;
    bool m_lastRefusedForGood = false;
    // The refresh token the server last refused: sending it again would only be refused again.
    QString m_refused;
};

} // namespace velmora
