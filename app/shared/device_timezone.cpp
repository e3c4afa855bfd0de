#include "shared/device_timezone.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <exception>

#include "shared/logging.h"
#include "shared/stack_trace.h"

namespace velmora {

QCoro::Task<QString> DeviceTimezone::resolve() {
    static DeviceTimezone system([] { return QTimeZone::systemTimeZoneId(); });
    co_return co_await system.resolveName();
}

QString DeviceTimezone::offsetText(int offsetSeconds) {
    const QChar sign = offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int absolute = std::abs(offsetSeconds);
    const int hours = absolute / 3600;
    const int minutes = absolute / 60 - 60 * hours;
    return QStringLiteral("UTC%1%2:%3")
        .arg(sign)
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'));
}

DeviceTimezone::DeviceTimezone(NameSource source) : m_source(std::move(source)) {}

QCoro::Task<QString> DeviceTimezone::resolveName() {
    co_return resolveNow();
}

QString DeviceTimezone::resolveNow() {
    if (m_cached)
        return *m_cached;
    try {
        const QString name = QString::fromUtf8(m_source());
        if (!name.isEmpty()) {
            m_cached = name;
            return name;
        }
    } catch (const std::exception &e) {
        qCDebug(lcDeviceTimezone).noquote() << QStringLiteral("resolve timezone failed: %1\n%2")
                                                   .arg(QString::fromUtf8(e.what()), currentStackTrace());
    } catch (...) {
        qCDebug(lcDeviceTimezone).noquote()
            << QStringLiteral("resolve timezone failed: unknown error\n%1").arg(currentStackTrace());
    }
    const QString fallback = offsetFallback();
    m_cached = fallback;
    return fallback;
}

QString DeviceTimezone::offsetFallback() {
    return offsetText(QDateTime::currentDateTime().offsetFromUtc());
}

} // namespace velmora
