#pragma once

#include <QByteArray>

#include "velmora_app_export.h"

namespace velmora {

// The deepest nesting of arrays and objects a JSON text from outside may have. Decoding, masking
// and printing JSON recurse once per level; a text of a few hundred kilobytes of "[[[[" would
// otherwise exhaust the stack.
inline constexpr int maxJsonDepth = 64;

// Whether `text` nests arrays and objects deeper than `limit`, judged from its brackets outside
// strings without parsing it (so it costs one pass and no recursion, whatever the text is).
VELMORA_APP_EXPORT bool jsonNestingExceeds(const QByteArray &text, int limit = maxJsonDepth);

} // namespace velmora
