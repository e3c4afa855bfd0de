#include "shared/date_time.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace velmora {
namespace {
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// toIso8601String writes four-digit years only, in UTC or in local time; an instant read here
// must be one it can write in either reading, or what is stored cannot be read back.
bool writableInBothReadings(std::int64_t micros) {
    const std::int64_t millis = floorDiv(micros, 1000);
    for (const Qt::TimeSpec reading : {Qt::UTC, Qt::LocalTime}) {
        const int year = QDateTime::fromMSecsSinceEpoch(millis, reading).date().year();
        if (year < 1 || year > 9999)
            return false;
    }
    return true;
}

std::optional<DateTime> checked(std::optional<DateTime> value) {
    if (value && !writableInBothReadings(value->microsecondsSinceEpoch()))
        return std::nullopt;
    return value;
}
} // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t micros, bool utc) {
    return DateTime(micros, utc);
}
DateTime DateTime::fromMillisecondsSinceEpoch(std::int64_t millis, bool utc) {
    return DateTime(millis * 1000, utc);
}
DateTime DateTime::fromSecondsSinceEpoch(std::int64_t seconds, bool utc) {
    return DateTime(seconds * 1000000, utc);
}

DateTime DateTime::systemNow() {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return DateTime(micros, false);
}

std::int64_t DateTime::millisecondsSinceEpoch() const {
    return floorDiv(microsecondsSinceEpoch(), 1000);
}

DateTime DateTime::withUtc(bool utc) const {
    DateTime copy = *this;
    copy.m_utc = utc;
    return copy;
}

QString DateTime::toIso8601String() const {
    if (isNull())
        return {};
    const std::int64_t micros = *m_micros;
    const std::int64_t millis = floorDiv(micros, 1000);
    const int microPart = static_cast<int>(micros - millis * 1000);
    const QDateTime dt = m_utc ? QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC)
                               : QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microPart != 0)
        text += QStringLiteral("%1").arg(microPart, 3, 10, QLatin1Char('0'));
    if (m_utc)
        text += QLatin1Char('Z');
    return text;
}

std::optional<DateTime> DateTime::tryParse(const QString &text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString fraction = m.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
    const std::int64_t fractionMicros = m.captured(7).isEmpty() ? 0 : fraction.toLongLong();

    const bool hasZone = !m.captured(8).isEmpty();
    if (!hasZone) {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        return checked(DateTime(local.toMSecsSinceEpoch() * 1000 + fractionMicros, false));
    }
    std::int64_t offsetSeconds = 0;
    if (!m.captured(9).isEmpty()) {
        offsetSeconds = m.captured(10).toInt() * 3600 + m.captured(11).toInt() * 60;
        if (m.captured(9) == QLatin1String("-"))
            offsetSeconds = -offsetSeconds;
    }
    const QDateTime utc(date, time, Qt::UTC);
    return checked(DateTime((utc.toSecsSinceEpoch() - offsetSeconds) * 1000000 + fractionMicros, true));
}

DateTime DateTime::operator+(std::chrono::microseconds d) const {
    if (isNull())
        return *this;
    return DateTime(*m_micros + d.count(), m_utc);
}

std::chrono::microseconds DateTime::operator-(const DateTime &other) const {
    return std::chrono::microseconds(microsecondsSinceEpoch() - other.microsecondsSinceEpoch());
}

} // namespace velmora
