#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

#include "velmora_app_export.h"

namespace velmora {

// Where a failed call stands with the server, for whoever has to decide whether sending the
// same thing again can help (the delivery of tracked work does).
enum class FailureClass {
    // No answer at all: refused, reset, timed out, name not resolved, TLS failure, connection
    // dropped in the middle of the answer.
    NoResponse,
    // An answer that is not final: 5xx, 408, 429, or a body that cannot be read (garbage, empty,
    // not the envelope). The same request may well succeed later.
    Retryable,
    // A 4xx other than 401, 408 and 429: the server will give the same answer to the same request.
    RefusedForGood,
    // A 401 that the token refresh did not cure, or the refresh itself failed.
    Unauthorised,
    // The request was never made: the failure is on this side (a file that cannot be read).
    NotSent,
    // The request was never made because the sign-in could not be read on this computer (the
    // keyring is locked, its prompt was dismissed, it did not answer in time). A passing state of
    // this computer, not a word on the request.
    SignInUnreadable,
};

// The class of an answer with this status; 0 stands for no answer.
VELMORA_APP_EXPORT FailureClass failureClassForStatus(int status);
// "no response", "retryable", "refused for good", "unauthorised", "not sent", "sign-in unreadable",
// for log lines.
VELMORA_APP_EXPORT QString failureClassName(FailureClass failureClass);

// What an API call that failed gives its caller. The text form, prefix then message, is what
// the view models search and show; the status and class are for code that must tell a server
// that did not answer from one that refused.
class VELMORA_APP_EXPORT AppException : public std::exception {
public:
    // Without a class, the status decides it.
    AppException(QString message, QString prefix = {}, int status = 0,
                 std::optional<FailureClass> failureClass = std::nullopt);
    QString message() const { return m_message; }
    QString prefix() const { return m_prefix; }
    QString toString() const { return m_prefix + m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

    // The answer's HTTP status; 0 when no answer arrived.
    int status() const { return m_status; }
    FailureClass failureClass() const { return m_class; }
    bool noResponse() const { return m_class == FailureClass::NoResponse; }
    // An answer that is not final (5xx, 408, 429); not true for noResponse().
    bool retryable() const { return m_class == FailureClass::Retryable; }
    bool refusedForGood() const { return m_class == FailureClass::RefusedForGood; }
    bool authorizationFailed() const { return m_class == FailureClass::Unauthorised; }

private:
    QString m_message;
    QString m_prefix;
    std::string m_text;
    int m_status;
    FailureClass m_class;
};

#define VELMORA_APP_EXCEPTION_KIND(Name)                                                                     \
    class VELMORA_APP_EXPORT Name : public AppException {                                                    \
    public:                                                                                                  \
        using AppException::AppException;                                                                    \
    };

VELMORA_APP_EXCEPTION_KIND(FetchDataException)
VELMORA_APP_EXCEPTION_KIND(BadRequestException)
VELMORA_APP_EXCEPTION_KIND(UnauthorisedException)
VELMORA_APP_EXCEPTION_KIND(InternalServerErrorException)
VELMORA_APP_EXCEPTION_KIND(FileNotFoundException)
VELMORA_APP_EXCEPTION_KIND(AlreadyRegisteredException)

#undef VELMORA_APP_EXCEPTION_KIND

// The class of whatever an endpoint call failed with: an AppException carries its own; an
// answer that could not be decoded (a JSON or decoding error of the endpoint class) is
// Retryable; anything else happened on this side and is NotSent.
VELMORA_APP_EXPORT FailureClass classifyFailure(std::exception_ptr error);

} // namespace velmora
