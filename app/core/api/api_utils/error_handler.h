#pragma once

#include <QCoro/QCoroTask>

#include "core/api/api_utils/http_client.h"
#include "velmora_app_export.h"

namespace velmora {

class ServerReachability;
class Sleeper;

// Sends a request once more, after a short back-off, when it failed on a time-out or a socket
// error; at most twice in all for one request. An answer with a status is never retried.
class VELMORA_APP_EXPORT ErrorHandler {
public:
    static constexpr int maxRetries = 2;

    explicit ErrorHandler(Sleeper &sleeper);

    // The retry's response, or throws the first failure. The retry's own outcome, answered or
    // not, is reported to `reachability` when one is given (it must outlive the call).
    QCoro::Task<HttpResponse> handleError(HttpFailure failure, ServerReachability *reachability = nullptr);
    static bool _shouldRetry(const HttpFailure &failure);

private:
    QCoro::Task<HttpResponse> _retryRequest(HttpFailure failure, ServerReachability *reachability);

    Sleeper &m_sleeper;
    HttpClient m_plainClient;
};

} // namespace velmora
