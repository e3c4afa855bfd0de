#include "core/api/api_utils/token_manager.h"

#include "platform/error_reporter.h"
#include "shared/clock.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"
#include "shared/user_local_storage_service.h"

#include <QPromise>

#include <QCoro/QCoroFuture>
#include <nlohmann/json.hpp>

namespace velmora {

TokenManager::TokenManager(QUrl baseUrl, UserLocalStorageService &session, const Clock &clock,
                           std::chrono::milliseconds timeout)
    : m_baseUrl(std::move(baseUrl)), m_session(session), m_clock(clock), m_timeout(timeout) {}

QUrl TokenManager::_refreshTokenEndpoint() const {
    return QUrl(m_baseUrl.toString() + QStringLiteral("/api/v1/auth/tokens/refresh"));
}

QCoro::Task<QString> TokenManager::getAccessToken() {
    const QString token = co_await m_session.getAccessToken();
    if (token.isEmpty()) {
        qCInfo(lcApi) << "No access token found";
        co_return QString();
    }
    const auto expiry = m_session.getTokenExpiry();
    if (expiry && m_clock.now() > *expiry) {
        qCInfo(lcApi) << "Token expired, attempting refresh";
        std::exception_ptr failure;
        try {
            co_await refreshToken();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            qCWarning(lcApi).noquote()
                << "Error refreshing token: " + ErrorReporter::describe(failure).second;
            co_return QString();
        }
        co_return co_await m_session.getAccessToken();
    }
    co_return token;
}

QCoro::Task<> TokenManager::refreshToken() {
    // A refresh token is good for one use: a second refresh with it reads as reuse to the server,
    // which then revokes the whole sign-in. Callers that come while one runs wait for it.
    if (m_refreshing) {
        const QFuture<bool> underWay = *m_refreshing;
        const bool renewed = co_await underWay;
        if (!renewed) {
            if (m_lastRefusedForGood)
                throw SignInRenewalNeeded("The sign-in must be renewed");
            throw std::runtime_error("Token refresh failed");
        }
        co_return;
    }
    QPromise<bool> outcome;
    m_refreshing = outcome.future();
    outcome.start();
    std::exception_ptr failure;
    try {
        co_await _refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    m_refreshing.reset();
    m_lastRefusedForGood = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const SignInRenewalNeeded &) {
            m_lastRefusedForGood = true;
        } catch (...) {
        }
    }
    outcome.addResult(!failure);
    outcome.finish();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> TokenManager::_refresh() {
    const QString refresh = co_await m_session.getRefreshToken();
    if (refresh.isEmpty())
        throw SignInRenewalNeeded("No refresh token available");
    if (refresh == m_refused)
        throw SignInRenewalNeeded("The sign-in must be renewed");

    std::exception_ptr failure;
    try {
        ApiRequest request;
        request.method = "GET";
        request.url = _refreshTokenEndpoint();
        request.headers = {{QStringLiteral("Accept"), QStringLiteral("application/json")},
                           {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                           {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + refresh}};
        request.sendTimeout = m_timeout;
        request.receiveTimeout = m_timeout;
        const HttpResponse response = co_await m_refreshClient.fetch(std::move(request));

        const auto body =
            nlohmann::json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
        if (body.is_discarded() || !body.is_object())
            throw std::runtime_error("the refresh answer is not a JSON object");
        const auto data = body.find("data");
        if (data == body.end() || !data->is_object())
            throw std::runtime_error("the refresh answer has no \"data\" object");
        const auto access = data->find("accessToken");
        const auto renewed = data->find("refreshToken");
        if (access == data->end() || !access->is_string())
            throw std::runtime_error("the refresh answer has no text \"accessToken\"");
        if (renewed == data->end() || !renewed->is_string())
            throw std::runtime_error("the refresh answer has no text \"refreshToken\"");
        const QString accessToken = QString::fromStdString(access->get<std::string>());
        const QString refreshToken = QString::fromStdString(renewed->get<std::string>());
        co_await m_session.saveRenewedSession(accessToken, refreshToken);
        qCInfo(lcApi) << "Token refreshed successfully";
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    qCWarning(lcApi).noquote() << "Failed to refresh token: " + ErrorReporter::describe(failure).second +
                                      " ::::::::::\n" + currentStackTrace();
    // An answer that refuses the token (401, 403, or another final 4xx) is the server's last word
    // on it; no answer, or a 5xx, may go the other way next time.
    bool refused = false;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpFailure &answer) {
        refused = answer.failureClass() == FailureClass::Unauthorised ||
                  answer.failureClass() == FailureClass::RefusedForGood;
    } catch (...) {
    }
    if (refused) {
        m_refused = refresh;
        throw SignInRenewalNeeded("The sign-in must be renewed");
    }
    throw std::runtime_error("Token refresh failed");
}

} // namespace velmora
