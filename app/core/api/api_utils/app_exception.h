#pragma once

#include <QString>

#include <exception>
#include <string>

#include "velmora_app_export.h"

namespace velmora {

// What an API call that failed gives its caller. The text form, prefix then message, is what
// the view models search and show.
class VELMORA_APP_EXPORT AppException : public std::exception {
public:
    AppException(QString message, QString prefix = {});
    QString message() const { return m_message; }
    QString prefix() const { return m_prefix; }
    QString toString() const { return m_prefix + m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    QString m_prefix;
    std::string m_text;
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

} // namespace velmora
