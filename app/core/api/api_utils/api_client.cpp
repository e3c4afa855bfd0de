#include "core/api/api_utils/api_client.h"

#include "core/api/api_utils/app_exception.h"
#include "core/api/api_utils/log_masking.h"
#include "core/api/models/api_response.h"
#include "platform/error_reporter.h"
#include "shared/clock.h"
#include "shared/logging.h"
#include "shared/sleeper.h"
#include "shared/user_local_storage_service.h"
#include <nlohmann/json.hpp>

namespace velmora {
namespace {
using json = nlohmann::ordered_json;

const QString replayKey = QStringLiteral("replay");

QString bodyAsJsonText(const QByteArray &body) {
    const json parsed = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object())
        return QString::fromStdString(parsed.dump(-1, ' ', false, json::error_handler_t::replace));
    return QString::fromUtf8(body);
}
} // namespace

// The exception for a failed answer. `status` and `failureClass` are what the exception reports:
// for a failure without an answer they describe that failure, not the substitute answer.
static QString handleResponse(const HttpResponse &response, int status, FailureClass failureClass);

QString responseHandler(const HttpResponse &response) {
    return handleResponse(response, response.status, failureClassForStatus(response.status));
}

static QString handleResponse(const HttpResponse &response, int status, FailureClass failureClass) {
    qInfo() << "in response handler";
    qInfo().noquote() << "RESPONSE FROM HANDLER " + maskedBody(response.body) +
                             " :::: URL :: " + response.url.toString() + QLatin1Char(' ');
    QString message;
    try {
        const QString text =
            response.body.isNull() ? QStringLiteral("null") : QString::fromUtf8(response.body);
        message = apiResponseFromJson(text).message.value_or(QStringLiteral("An error occurred"));
    } catch (...) {
        message = QStringLiteral("An  Error Occurred");
    }
    qInfo().noquote() << "EXCEPTION MESSAGE FROM RESPONSE HANDLER: " + message;
    switch (response.status) {
    case 200:
    case 201:
        return QString::fromUtf8(response.body);
    case 400:
        throw BadRequestException(message, {}, status, failureClass);
    case 401:
        throw UnauthorisedException(message, {}, status, failureClass);
    case 403:
    case 500:
        throw InternalServerErrorException(message, {}, status, failureClass);
    case 404:
        throw FileNotFoundException(message, {}, status, failureClass);
    case 422:
        throw AlreadyRegisteredException(message, {}, status, failureClass);
    default:
        throw FetchDataException(message + QLatin1Char('!'), QStringLiteral("Opss: "), status, failureClass);
    }
}

ApiClient::ApiClient(const Config &config)
    : m_baseUrl(config.baseUrl), m_timeout(config.timeout),
      m_tokens(config.baseUrl, *config.session, *config.clock, config.timeout),
      m_errorHandler(*config.sleeper), m_client(this) {}

ApiClient::~ApiClient() = default;

ApiRequest ApiClient::_getOptions(QByteArray method, const QUrl &url, std::optional<HttpHeaders> headers,
                                  bool requiresToken) const {
    ApiRequest request;
    request.method = std::move(method);
    request.url = url;
    request.headers = headers.value_or(HttpHeaders());
    request.headers.set(QStringLiteral("requiresToken"),
                        requiresToken ? QStringLiteral("true") : QStringLiteral("false"));
    request.sendTimeout = m_timeout;
    request.receiveTimeout = m_timeout;
    return request;
}

QCoro::Task<QString> ApiClient::get(const QUrl &url, std::optional<HttpHeaders> headers,
                                    qint64 maxResponseBytes) {
    ApiRequest request = _getOptions("GET", url, std::move(headers), true);
    request.maxResponseBytes = maxResponseBytes;
    co_return co_await run(std::move(request), true);
}

QCoro::Task<QString> ApiClient::post(const QUrl &url, PostOptions options) {
    ApiRequest request = _getOptions("POST", url, std::move(options.headers), options.requiresToken);
    if (options.formData)
        request.body = std::move(*options.formData);
    else if (options.body)
        request.body = std::move(*options.body);
    co_return co_await run(std::move(request), false);
}

QCoro::Task<QString> ApiClient::run(ApiRequest request, bool decodeJson) {
    std::optional<HttpFailure> failure;
    try {
        const HttpResponse response = co_await m_client.fetch(std::move(request));
        co_return decodeJson ? bodyAsJsonText(response.body) : QString::fromUtf8(response.body);
    } catch (const HttpFailure &f) {
        failure = f;
    } catch (const AppException &) {
        throw; // made before the request went out, with its class
    } catch (...) {
        throw std::runtime_error("An error occurred");
    }
    qWarning().noquote() << "HTTP client failure (" + HttpFailure::kindName(failure->kind) +
                                "): " + failure->message;
    HttpResponse response;
    if (failure->response) {
        response = *failure->response;
    } else {
        response.status = 500;
        response.statusMessage = QStringLiteral("Error");
        response.url = failure->request.url;
    }
    // The substitute 500 keeps the text the screens know; the status and class stay the truth.
    co_return handleResponse(response, failure->response ? response.status : 0, failure->failureClass());
}

QCoro::Task<> ApiClient::onRequest(ApiRequest &request) {
    if (const auto marker = request.headers.take(QStringLiteral("requiresToken"))) {
        if (*marker == QLatin1String("true")) {
            QString token;
            std::exception_ptr unreadable;
            try {
                token = co_await m_tokens.getAccessToken();
            } catch (const HttpFailure &) {
                throw; // the refresh behind it met the server: that failure is the request's
            } catch (const AppException &) {
                throw;
            } catch (...) {
                unreadable = std::current_exception();
            }
            // The keyring is locked, its prompt was dismissed or it did not answer: the request
            // could not be made now, which says nothing about the request itself.
            if (unreadable)
                throw AppException(QStringLiteral("The sign-in could not be read on this computer: ") +
                                       ErrorReporter::describe(unreadable).second,
                                   {}, 0, FailureClass::SignInUnreadable);
            request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        } else {
            request.headers.take(QStringLiteral("Authorization"));
        }
    }
    qCInfo(lcApi) << "🚀 REQUEST DETAILS:";
    qCInfo(lcApi).noquote() << "URL INTERCEPTOR: " + request.url.toString();
    qCInfo(lcApi).noquote() << "HEADERS INTERCEPTOR: " + maskedHeaders(request.headers);
    qCInfo(lcApi).noquote() << "DATA INTERCEPTOR: " + maskedBody(request);
}

QCoro::Task<HttpResponse> ApiClient::onResponse(HttpResponse response) {
    m_reachability.noteAnswer(response.status);
    qCInfo(lcApi) << "✅ RESPONSE DETAILS:";
    qCInfo(lcApi).noquote() << QStringLiteral("STATUS CODE: %1").arg(response.status);
    qCInfo(lcApi).noquote() << "DATA: " + maskedBody(response.body);
    co_return response;
}

QCoro::Task<HttpResponse> ApiClient::onError(HttpFailure failure) {
    qCWarning(lcApi) << "❌ ERROR DETAILS:";
    qCWarning(lcApi).noquote() << "STATUS CODE: " + (failure.response
                                                         ? QString::number(failure.response->status)
                                                         : QStringLiteral("null"));
    qCWarning(lcApi).noquote() << "ERROR MESSAGE: " + failure.message;
    qCWarning(lcApi).noquote() << "ERROR DATA: " + (failure.response ? maskedBody(failure.response->body)
                                                                     : QStringLiteral("null"));
    m_reachability.noteFailure(failure);
    const bool isReplay = failure.request.extras.value(replayKey).toBool();
    if (failure.response && failure.response->status == 401 && !isReplay)
        co_return co_await refreshCycle(std::move(failure));
    co_return co_await m_errorHandler.handleError(std::move(failure), &m_reachability);
}

QCoro::Task<HttpResponse> ApiClient::refreshCycle(HttpFailure failure) {
    qInfo() << "401 DETECTED ::: CALLING TOKEN REFRESH";
    if (m_refreshing)
        co_return co_await _storeRequest(failure.request);

    m_refreshing = true;
    std::exception_ptr error;
    try {
        co_await m_tokens.refreshToken();
        HttpResponse response = co_await _retryRequest(failure.request);
        co_await _processQueue();
        m_refreshing = false;
        co_return response;
    } catch (...) {
        error = std::current_exception();
    }
    HttpFailure authFailure(HttpFailure::Kind::Unknown,
                            QStringLiteral("Authentication failed: ") + ErrorReporter::describe(error).second,
                            failure.request);
    authFailure.authenticationFailed = true;
    m_queue.failAllRequests(authFailure);
    m_refreshing = false;
    try {
        std::rethrow_exception(error);
    } catch (const SignInRenewalNeeded &) {
        m_reachability.noteSignInRefused();
    } catch (...) {
    }
    throw failure;
}

QCoro::Task<HttpResponse> ApiClient::_storeRequest(ApiRequest request) {
    co_return co_await m_queue.enqueue(std::move(request));
}

QCoro::Task<HttpResponse> ApiClient::_retryRequest(ApiRequest request) {
    const QString token = co_await m_tokens.getAccessToken();
    request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    request.extras.insert(replayKey, true);
    co_return co_await m_client.fetch(std::move(request));
}

QCoro::Task<> ApiClient::_processQueue() {
    while (!m_queue.isEmpty()) {
        const QString token = co_await m_tokens.getAccessToken();
        co_await m_queue.processQueue(token, m_client);
    }
}

} // namespace velmora
