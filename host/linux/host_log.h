#pragma once

#include <QString>

namespace velmora {

// Writes one line of the host's own log: "[Velmora] " and the text, on standard error, so the
// host's lines can be told apart from the application's categorised ones.
void hostLog(const QString &text);

} // namespace velmora
