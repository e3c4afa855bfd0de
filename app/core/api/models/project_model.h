#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// One project the server assigns to the user; also the element of the stored project list.
// Projects are the same project when their ids are equal. Every field may be absent.
struct VELMORA_APP_EXPORT Project {
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<QString> status;
    // The hour and percent figures are held as the JSON numbers that arrived, so an integer
    // stays an integer and a real a real (5 and 5.0) when the project is written back.
    std::optional<nlohmann::ordered_json> todayHours;
    std::optional<QString> todayHoursFormatted;
    std::optional<nlohmann::ordered_json> weekHours;
    std::optional<QString> weekHoursFormatted;
    std::optional<nlohmann::ordered_json> productivityPercent;

    // Missing or null members stay absent; a member of another kind throws.
    static Project fromJson(const nlohmann::ordered_json &map);
    // All nine keys in a fixed order, absent fields as null.
    nlohmann::ordered_json toJson() const;
};

// The answer of the project list endpoint.
struct VELMORA_APP_EXPORT ProjectModel {
    struct VELMORA_APP_EXPORT Data {
        std::vector<Project> projects; // server order

        // "projects" missing or null gives an empty list; otherwise an array of objects.
        static Data fromJson(const nlohmann::ordered_json &map);
        nlohmann::ordered_json toJson() const;
    };

    std::optional<bool> success;
    std::optional<Data> data;
    std::optional<DateTime> timestamp;

    static ProjectModel fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;
};

// Throws when the text is not a JSON object or a member has the wrong kind.
VELMORA_APP_EXPORT ProjectModel projectModelFromJson(const QString &text);

} // namespace velmora
