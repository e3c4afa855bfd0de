#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "velmora_app_export.h"

namespace velmora {

// The device's time-zone name, read once per process: the IANA identifier of the system zone,
// or "UTC+hh:mm" of the current offset when the system cannot name its zone.
class VELMORA_APP_EXPORT DeviceTimezone {
public:
    // Gives the local zone's identifier; may throw.
    using NameSource = std::function<QByteArray()>;

    // The process-wide answer. Cached for the rest of the process once found, so later zone or
    // daylight-saving changes show only after a restart.
    static QCoro::Task<QString> resolve();

    // "UTC" + sign + hh:mm for an offset from UTC in seconds; a zero offset counts as "+".
    static QString offsetText(int offsetSeconds);

    // A resolver with its own cache over `source`; resolve() uses one over the system zone.
    explicit DeviceTimezone(NameSource source);
    QCoro::Task<QString> resolveName();

private:
    // The source is synchronous; the work needs no suspension point.
    QString resolveNow();
    static QString offsetFallback();

    NameSource m_source;
    std::optional<QString> m_cached;
};

} // namespace velmora
