#include "features/tracker/tracker_format.h"

#include <QCoreApplication>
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
    return QCoreApplication::translate("velmora::TrackerFormat", "%1h %2m")
        .arg(QString::number(minutes / 60), twoDigits(minutes % 60));
}

QString formatClock(std::chrono::microseconds duration) {
    const std::int64_t seconds = wholeSeconds(duration);
    return twoDigits(seconds / 3600) + ':' + twoDigits(seconds / 60 % 60) + ':' + twoDigits(seconds % 60);
}

QString formatStartedAt(const DateTime &startedAt) {
    const QTime time =
        QDateTime::fromMSecsSinceEpoch(startedAt.millisecondsSinceEpoch(), Qt::LocalTime).time();
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    const QString clock = QString::number(hour12) + ':' + twoDigits(time.minute()) + ' ' +
                          (time.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM"));
    return QCoreApplication::translate("velmora::TrackerFormat", "Started at %1").arg(clock);
}

QString formatAgo(std::chrono::microseconds since) {
    // A clock set back shows "0 sec ago", not a negative age.
    const std::int64_t seconds = std::max<std::int64_t>(0, wholeSeconds(since));
    if (seconds < 60)
        return QCoreApplication::translate("velmora::TrackerFormat", "%1 sec ago").arg(seconds);
    if (seconds / 60 < 60)
        return QCoreApplication::translate("velmora::TrackerFormat", "%1 min ago").arg(seconds / 60);
    return QCoreApplication::translate("velmora::TrackerFormat", "%1 hr ago").arg(seconds / 3600);
}

} // namespace velmora
