#include "core/api/api_utils/error_handler.h"

#include "core/api/api_utils/server_reachability.h"
#include "shared/logging.h"
#include "shared/sleeper.h"

namespace velmora {

ErrorHandler::ErrorHandler(Sleeper &sleeper) : m_sleeper(sleeper) {}

bool ErrorHandler::_shouldRetry(const HttpFailure &failure) {
    if (failure.response)
        return false;
    const bool retryable = failure.isTimeout() || failure.kind == HttpFailure::Kind::ConnectionError;
    return retryable && failure.request.extras.value(QStringLiteral("retryCount")).toInt() < maxRetries;
}

QCoro::Task<HttpResponse> ErrorHandler::handleError(HttpFailure failure, ServerReachability *reachability) {
    if (!_shouldRetry(failure))
        throw failure;
    co_return co_await _retryRequest(std::move(failure), reachability);
}

QCoro::Task<HttpResponse> ErrorHandler::_retryRequest(HttpFailure failure, ServerReachability *reachability) {
    const int attempt = failure.request.extras.value(QStringLiteral("retryCount")).toInt() + 1;
    // The counter travels with the request, so a replay of it counts on from here.
    failure.request.extras.insert(QStringLiteral("retryCount"), attempt);
    qCInfo(lcApi).noquote() << QStringLiteral("Retrying request (attempt %1): ").arg(attempt) +
                                   failure.request.url.toString();
    co_await m_sleeper.sleepFor(std::chrono::milliseconds(300 * (1 << attempt)));
    std::exception_ptr retryFailure;
    try {
        HttpResponse response = co_await m_plainClient.fetch(failure.request);
        if (reachability)
            reachability->noteAnswer(response.status);
        co_return response;
    } catch (...) {
        retryFailure = std::current_exception();
    }
    QString text;
    try {
        std::rethrow_exception(retryFailure);
    } catch (const HttpFailure &e) {
        if (reachability)
            reachability->noteFailure(e);
        text = QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    }
    qCWarning(lcApi).noquote() << QStringLiteral("Retry attempt %1 failed: ").arg(attempt) + text;
    throw failure;
}

} // namespace velmora
