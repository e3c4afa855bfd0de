#pragma once

#include <QString>

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

#include "velmora_app_export.h"

namespace velmora {

// An instant with microsecond precision that remembers whether it is read as local wall-clock
// time or as UTC. Stored and sent date-times use this form: local ones without a zone designator,
// UTC ones with "Z", milliseconds always and microseconds only when they are not zero.
class VELMORA_APP_EXPORT DateTime {
public:
    DateTime() = default;

    static DateTime fromMicrosecondsSinceEpoch(std::int64_t micros, bool utc = false);
    static DateTime fromMillisecondsSinceEpoch(std::int64_t millis, bool utc = false);
    static DateTime fromSecondsSinceEpoch(std::int64_t seconds, bool utc = false);
    // Local wall-clock reading of the system clock.
    static DateTime systemNow();

    bool isNull() const { return !m_micros.has_value(); }
    bool isUtc() const { return m_utc; }
    std::int64_t microsecondsSinceEpoch() const { return m_micros.value_or(0); }
    std::int64_t millisecondsSinceEpoch() const;

    DateTime toLocal() const { return withUtc(false); }
    DateTime toUtc() const { return withUtc(true); }

    // "2024-05-01T09:30:00.000" (local) or "2024-05-01T07:30:00.000Z" (UTC), with three more
    // digits when the microseconds are not zero. Empty for a null value.
    QString toIso8601String() const;

    // Accepts the forms above, a blank instead of "T", a missing time or seconds, any fraction
    // length (digits past the microseconds are dropped), and "Z" or an offset (read as UTC).
    static std::optional<DateTime> tryParse(const QString &text);

    DateTime operator+(std::chrono::microseconds d) const;
    DateTime operator-(std::chrono::microseconds d) const { return *this + (-d); }
    std::chrono::microseconds operator-(const DateTime &other) const;

    // Instants compare by time alone; local and UTC readings of one instant are equal.
    bool operator==(const DateTime &other) const { return m_micros == other.m_micros; }
    std::strong_ordering operator<=>(const DateTime &other) const { return m_micros <=> other.m_micros; }

private:
    DateTime(std::int64_t micros, bool utc) : m_micros(micros), m_utc(utc) {}
    DateTime withUtc(bool utc) const;

    std::optional<std::int64_t> m_micros;
    bool m_utc = false;
};

} // namespace velmora
