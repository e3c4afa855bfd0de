#pragma once

#include "http_types.h"

#include <QString>

namespace velmora::server::html {

// Text made safe for element content and double-quoted attribute values.
QString escape(const QString &text);
// A whole page around `body` (which must already be escaped where it holds outside text), with
// the headers that keep it from being framed, cached or given other scripts.
HttpResponse page(int status, const QString &title, const QString &body, const QString &signedInAs = {});
// A hidden form field.
QString hidden(const QString &name, const QString &value);

} // namespace velmora::server::html
