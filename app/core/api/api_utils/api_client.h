#pragma once

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "core/api/api_utils/error_handler.h"
#include "core/api/api_utils/http_client.h"
#include "core/api/api_utils/request_queue.h"
#include "core/api/api_utils/server_reachability.h"
#include "core/api/api_utils/token_manager.h"
#include "velmora_app_export.h"

namespace velmora {

class Clock;
class Sleeper;
class UserLocalStorageService;

// Turns a failed answer into the exception its status stands for; gives back the body of a
// 200 or 201. The exception carries the answer's status and the class that status falls in.
VELMORA_APP_EXPORT QString responseHandler(const HttpResponse &response);

// The optional parts of a POST: the form body wins over the map body; the token is sent
// unless requiresToken is false.
struct PostOptions {
    std::optional<nlohmann::ordered_json> body;
    std::optional<FormData> formData;
    std::optional<HttpHeaders> headers;
    bool requiresToken = true;
};

// The one gateway to the server's REST API: bearer tokens, logging, the token refresh cycle
// for 401 answers and the retry of requests that timed out.
class VELMORA_APP_EXPORT ApiClient : private Interceptor {
public:
    struct Config {
        QUrl baseUrl;
        UserLocalStorageService *session = nullptr;
        const Clock *clock = nullptr;
        Sleeper *sleeper = nullptr;
        std::chrono::milliseconds timeout{10000}; // send and receive, main and refresh client
    };

    explicit ApiClient(const Config &config);
    ~ApiClient() override;

    QUrl baseUrl() const { return m_baseUrl; }

    // The answer's body as JSON text. Throws an AppException kind, or "An error occurred". An
    // answer longer than maxResponseBytes is not read.
    QCoro::Task<QString> get(const QUrl &url, std::optional<HttpHeaders> headers = std::nullopt,
                             qint64 maxResponseBytes = ApiRequest::defaultMaxResponseBytes);

    // The answer's body as received.
    QCoro::Task<QString> post(const QUrl &url, PostOptions options = {});

    bool isRefreshing() const { return m_refreshing; }
    TokenManager &tokenManager() { return m_tokens; }
    // Reports every exchange of the main client and of its retries: the server answered (any
    // status) or did not answer at all.
    ServerReachability &reachability() { return m_reachability; }

private:
    ApiRequest _getOptions(QByteArray method, const QUrl &url, std::optional<HttpHeaders> headers,
                           bool requiresToken) const;
    QCoro::Task<QString> run(ApiRequest request, bool decodeJson);

    QCoro::Task<> onRequest(ApiRequest &request) override;
    QCoro::Task<HttpResponse> onResponse(HttpResponse response) override;
    QCoro::Task<HttpResponse> onError(HttpFailure failure) override;

    QCoro::Task<HttpResponse> refreshCycle(HttpFailure failure);
    QCoro::Task<HttpResponse> _storeRequest(ApiRequest request);
    QCoro::Task<HttpResponse> _retryRequest(ApiRequest request);
    QCoro::Task<> _processQueue();

    QUrl m_baseUrl;
    std::chrono::milliseconds m_timeout;
    TokenManager m_tokens;
    RequestQueue m_queue;
    ErrorHandler m_errorHandler;
    bool m_refreshing = false;
    ServerReachability m_reachability;
    HttpClient m_client;
};

} // namespace velmora
