#include "services/live_session.h"

#include "core/api/models/response_fields.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora {

using json = nlohmann::ordered_json;

namespace {

json writeDateTime(const DateTime &value) {
    return value.toLocal().toIso8601String().toStdString();
}

// Lenient: a missing, null or unreadable date is "now"; only a non-text value is an error.
DateTime readDateTime(const json &object, const char *key, const Clock &clock) {
    const std::optional<QString> text = jsonfields::text(object, key);
    if (text) {
        if (const std::optional<DateTime> parsed = DateTime::tryParse(*text))
            return parsed->toLocal();
    }
    return clock.now().toLocal();
}

std::int64_t readSeconds(const json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return 0;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (!std::isfinite(value))
            throw std::invalid_argument(std::string("\"") + key + "\" is not a finite number");
        // Beyond the 64-bit range the conversion is undefined: a damaged record saturates instead.
        const double whole = std::trunc(value);
        if (whole >= 9223372036854775808.0) // 2^63, exact as a double
            return std::numeric_limits<std::int64_t>::max();
        if (whole < -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(whole);
    }
    throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
}

} // namespace

json LiveSession::toJson() const {
    json out = json::object();
    out["timeLogId"] = jsonfields::toJson(timeLogId);
    out["projectId"] = jsonfields::toJson(projectId);
    out["projectName"] = jsonfields::toJson(projectName);
    out["startedAt"] = writeDateTime(startedAt);
    out["elapsedSeconds"] = elapsedSeconds;
    out["savedAt"] = writeDateTime(savedAt);
    return out;
}

LiveSession LiveSession::fromJson(const json &object, const Clock &clock) {
    jsonfields::requireObject(object, "the live session");
    LiveSession session;
    session.timeLogId = jsonfields::text(object, "timeLogId");
    session.projectId = jsonfields::text(object, "projectId");
    session.projectName = jsonfields::text(object, "projectName");
    session.startedAt = readDateTime(object, "startedAt", clock);
    session.elapsedSeconds = readSeconds(object, "elapsedSeconds");
    session.savedAt = readDateTime(object, "savedAt", clock);
    return session;
}

LiveSession liveSessionFromJson(const QString &text, const Clock &clock) {
    const json document = json::parse(text.toStdString(), nullptr, false);
    if (document.is_discarded())
        throw std::invalid_argument("the stored live session is not JSON");
    return LiveSession::fromJson(document, clock);
}

} // namespace velmora
