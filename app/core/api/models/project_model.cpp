#include "core/api/models/project_model.h"

#include "core/api/models/response_fields.h"

#include <nlohmann/json.hpp>
#include <string>

namespace velmora {
using namespace jsonfields;

namespace {
// A number member kept as the JSON value that arrived, so its integer or real kind survives.
std::optional<json> number(const json &map, const char *key) {
    std::optional<json> value = any(map, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
    return value;
}
} // namespace

Project Project::fromJson(const json &map) {
    requireObject(map, "the project");
    Project project;
    project.id = text(map, "id");
    project.name = text(map, "name");
    project.description = text(map, "description");
    project.status = text(map, "status");
    project.todayHours = number(map, "todayHours");
    project.todayHoursFormatted = text(map, "todayHoursFormatted");
    project.weekHours = number(map, "weekHours");
    project.weekHoursFormatted = text(map, "weekHoursFormatted");
    project.productivityPercent = number(map, "productivityPercent");
    return project;
}

json Project::toJson() const {
    json out = json::object();
    out["id"] = jsonfields::toJson(id);
    out["name"] = jsonfields::toJson(name);
    out["description"] = jsonfields::toJson(description);
    out["status"] = jsonfields::toJson(status);
    out["todayHours"] = jsonfields::toJson(todayHours);
    out["todayHoursFormatted"] = jsonfields::toJson(todayHoursFormatted);
    out["weekHours"] = jsonfields::toJson(weekHours);
    out["weekHoursFormatted"] = jsonfields::toJson(weekHoursFormatted);
    out["productivityPercent"] = jsonfields::toJson(productivityPercent);
    return out;
}

ProjectModel::Data ProjectModel::Data::fromJson(const json &map) {
    requireObject(map, "\"data\"");
    Data data;
    const std::optional<json> projects = any(map, "projects");
    if (!projects || projects->is_null())
        return data;
    if (!projects->is_array())
        throw std::invalid_argument("\"projects\" is not an array");
    data.projects.reserve(projects->size());
    for (std::size_t i = 0; i < projects->size(); ++i) {
        const json &element = (*projects)[i];
        if (!element.is_object())
            throw std::invalid_argument("\"projects\"[" + std::to_string(i) + "] is not an object");
        data.projects.push_back(Project::fromJson(element));
    }
    return data;
}

json ProjectModel::Data::toJson() const {
    json list = json::array();
    for (const Project &project : projects)
        list.push_back(project.toJson());
    json out = json::object();
    out["projects"] = std::move(list);
    return out;
}

ProjectModel ProjectModel::fromJson(const json &map) {
    const Envelope envelope = readEnvelope(map);
    ProjectModel model;
    model.success = envelope.success;
    if (envelope.data)
        model.data = Data::fromJson(*envelope.data);
    model.timestamp = envelope.timestamp;
    return model;
}

json ProjectModel::toJson() const {
    return writeEnvelope(success, data ? data->toJson() : json(nullptr), timestamp);
}

ProjectModel projectModelFromJson(const QString &text) {
    return ProjectModel::fromJson(parseObject(text));
}

} // namespace velmora
