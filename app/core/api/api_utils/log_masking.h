#pragma once

#include <QByteArray>
#include <QString>

#include "core/api/api_utils/http_client.h"
#include "velmora_app_export.h"

namespace velmora {

// What stands in a log line for a secret.
inline constexpr const char *logMask = "***";
// Bodies longer than this are cut in log lines.
inline constexpr qsizetype logBodyLimit = 4096;

// "{Accept: application/json, Authorization: ***}"
VELMORA_APP_EXPORT QString maskedHeaders(const HttpHeaders &headers);
// The body with the value of every key that names a token, secret, password or code masked
// wherever it stands, cut to logBodyLimit. Text that is not JSON is masked by pattern; JSON nested
// deeper than maxJsonDepth is not shown at all.
VELMORA_APP_EXPORT QString maskedBody(const QByteArray &body);
VELMORA_APP_EXPORT QString maskedBody(const ApiRequest &request);

} // namespace velmora
