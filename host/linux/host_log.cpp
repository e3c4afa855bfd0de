#include "linux/host_log.h"

#include <QDebug>

namespace velmora {

void hostLog(const QString &text) {
    qInfo().noquote() << QStringLiteral("[Velmora] ") + text;
}

} // namespace velmora
