#include "core/api/api_utils/app_exception.h"

#include "core/api/api_utils/http_client.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velmora {

FailureClass failureClassForStatus(int status) {
    if (status == 0)
        return FailureClass::NoResponse;
    if (status == 401)
        return FailureClass::Unauthorised;
    if (status == 408 || status == 429)
        return FailureClass::Retryable;
    if (status >= 400 && status < 500)
        return FailureClass::RefusedForGood;
    // 5xx, and whatever else ends up as a failure (an unfollowed redirect, a 2xx whose body could
    // not be used): nothing says the server will answer the same way next time.
    return FailureClass::Retryable;
}

QString failureClassName(FailureClass failureClass) {
    switch (failureClass) {
    case FailureClass::NoResponse:
        return QStringLiteral("no response");
    case FailureClass::Retryable:
        return QStringLiteral("retryable");
    case FailureClass::RefusedForGood:
        return QStringLiteral("refused for good");
    case FailureClass::Unauthorised:
        return QStringLiteral("unauthorised");
    case FailureClass::SignInUnreadable:
        return QStringLiteral("sign-in unreadable");
    case FailureClass::NotSent:
        break;
    }
    return QStringLiteral("not sent");
}

AppException::AppException(QString message, QString prefix, int status,
                           std::optional<FailureClass> failureClass)
    : m_message(std::move(message)), m_prefix(std::move(prefix)),
      m_text((m_prefix + m_message).toStdString()), m_status(status),
      m_class(failureClass.value_or(failureClassForStatus(status))) {}

FailureClass classifyFailure(std::exception_ptr error) {
    if (!error)
        return FailureClass::NotSent;
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.failureClass();
    } catch (const HttpFailure &e) {
        return e.failureClass();
    } catch (const nlohmann::json::exception &) {
        // The answer arrived with a success status but is not JSON (garbage, empty).
        return FailureClass::Retryable;
    } catch (const std::invalid_argument &) {
        // The answer is JSON but not the envelope or model the endpoint reads.
        return FailureClass::Retryable;
    } catch (...) {
    }
    return FailureClass::NotSent;
}

} // namespace velmora
