#include "features/tracker/tracker_format.h"

#include <QDateTime>

#include <algorithm>
#include <cstdint>

namespace velmora {

namespace {

QString twoDigits(std::int64_t value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

std::int64_t wholeSeconds(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

} // namespace

QString formatHoursMinutes(std::chrono::microseconds duration) {
    const std::int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
    return QString::number(minutes / 60) + QStringLiteral("h ") + twoDigits(minutes % 60) +
           QStringLiteral("m");
}

QString formatClock(std::chrono::microseconds duration) {
    const std::int64_t seconds = wholeSeconds(duration);
    return twoDigits(seconds / 3600) + ':' + twoDigits(seconds / 60 % 60) + ':' + twoDigits(seconds % 60);
}

QString formatStartedAt(const DateTime &startedAt) {
    const QTime time =
        QDateTime::fromMSecsSinceEpoch(startedAt.millisecondsSinceEpoch(), Qt::LocalTime).time();
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    const QLatin1String half = time.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM");
    return QStringLiteral("Started at ") + QString::number(hour12) + ':' + twoDigits(time.minute()) + ' ' +
           half;
}

QString formatAgo(std::chrono::microseconds since) {
    // A clock set back shows "0 sec ago", not a negative age.
    const std::int64_t seconds = std::max<std::int64_t>(0, wholeSeconds(since));
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" sec ago");
    if (seconds / 60 < 60)
        return QString::number(seconds / 60) + QStringLiteral(" min ago");
    return QString::number(seconds / 3600) + QStringLiteral(" hr ago");
}

} // namespace velmora
