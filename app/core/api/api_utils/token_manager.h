#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "core/api/api_utils/http_client.h"
#include "velmora_app_export.h"

namespace velmora {

class Clock;
class UserLocalStorageService;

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
    // Throws "No refresh token available" or "Token refresh failed". One refresh at a time for
    // every caller: a caller that comes while one is under way shares its outcome.
    QCoro::Task<> refreshToken();

private:
    QCoro::Task<> _refresh();

    QUrl m_baseUrl;
    UserLocalStorageService &m_session;
    const Clock &m_clock;
    std::chrono::milliseconds m_timeout;
    HttpClient m_refreshClient;
    // The refresh under way: true once renewed.
    std::optional<QFuture<bool>> m_refreshing;
};

} // namespace velmora
