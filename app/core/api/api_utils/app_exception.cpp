#include "core/api/api_utils/app_exception.h"

namespace velmora {
AppException::AppException(QString message, QString prefix)
    : m_message(std::move(message)), m_prefix(std::move(prefix)),
      m_text((m_prefix + m_message).toStdString()) {}
} // namespace velmora
