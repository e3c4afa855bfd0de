#include "core/api/models/tracking_start_model.h"

#include "core/api/models/response_fields.h"
#include <nlohmann/json.hpp>

namespace velmora {
using namespace jsonfields;

namespace {
// A date-time member; a text that does not parse is an error, not an absent value.
std::optional<DateTime> dateTime(const json &map, const char *key) {
    const std::optional<QString> value = text(map, key);
    if (!value)
        return std::nullopt;
    std::optional<DateTime> parsed = DateTime::tryParse(*value);
    if (!parsed)
        throw std::invalid_argument(std::string("\"") + key + "\" is not a valid date-time");
    return parsed;
}

json dateTimeOrNull(const std::optional<DateTime> &value) {
    return value ? json(value->toIso8601String().toStdString()) : json(nullptr);
}
} // namespace

TimeLogProject TimeLogProject::fromJson(const json &map) {
    requireObject(map, "\"project\"");
    TimeLogProject project;
    project.id = text(map, "id");
    project.name = text(map, "name");
    return project;
}

json TimeLogProject::toJson() const {
    json out = json::object();
    out["id"] = jsonfields::toJson(id);
    out["name"] = jsonfields::toJson(name);
    return out;
}

TimeLog TimeLog::fromJson(const json &map) {
    requireObject(map, "\"timeLog\"");
    TimeLog log;
    log.id = text(map, "id");
    log.startedAt = dateTime(map, "startedAt");
    if (const json *value = object(map, "project"))
        log.project = TimeLogProject::fromJson(*value);
    log.status = text(map, "status");
    return log;
}

json TimeLog::toJson() const {
    json out = json::object();
    out["id"] = jsonfields::toJson(id);
    out["startedAt"] = dateTimeOrNull(startedAt);
    out["project"] = project ? project->toJson() : json(nullptr);
    out["status"] = jsonfields::toJson(status);
    return out;
}

TrackingStartData TrackingStartData::fromJson(const json &map) {
    requireObject(map, "\"data\"");
    TrackingStartData data;
    data.message = text(map, "message");
    if (const json *value = object(map, "timeLog"))
        data.timeLog = TimeLog::fromJson(*value);
    return data;
}

json TrackingStartData::toJson() const {
    json out = json::object();
    out["message"] = jsonfields::toJson(message);
    out["timeLog"] = timeLog ? timeLog->toJson() : json(nullptr);
    return out;
}

TrackingStartModel TrackingStartModel::fromJson(const json &map) {
    const Envelope envelope = readEnvelope(map);
    TrackingStartModel model;
    model.success = envelope.success;
    if (envelope.data)
        model.data = TrackingStartData::fromJson(*envelope.data);
    model.timestamp = envelope.timestamp;
    return model;
}

json TrackingStartModel::toJson() const {
    return writeEnvelope(success, data ? data->toJson() : json(nullptr), timestamp);
}

TrackingStartModel trackingStartModelFromJson(const QString &text) {
    return TrackingStartModel::fromJson(parseObject(text));
}

} // namespace velmora
