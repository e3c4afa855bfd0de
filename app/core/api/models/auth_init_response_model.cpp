#include "core/api/models/auth_init_response_model.h"

#include "core/api/models/response_fields.h"
#include <nlohmann/json.hpp>

namespace velmora {
using namespace jsonfields;

AuthInitResponseModel::Data AuthInitResponseModel::Data::fromJson(const json &map) {
    requireObject(map, "\"data\"");
    Data data;
    data.deviceCode = text(map, "deviceCode");
    data.userCode = text(map, "userCode");
    data.verificationUri = text(map, "verificationUri");
    data.verificationUriComplete = text(map, "verificationUriComplete");
    data.expiresInSeconds = integer(map, "expiresInSeconds");
    data.pollIntervalSeconds = integer(map, "pollIntervalSeconds");
    return data;
}

json AuthInitResponseModel::Data::toJson() const {
    json out = json::object();
    out["deviceCode"] = jsonfields::toJson(deviceCode);
    out["userCode"] = jsonfields::toJson(userCode);
    out["verificationUri"] = jsonfields::toJson(verificationUri);
    out["verificationUriComplete"] = jsonfields::toJson(verificationUriComplete);
    out["expiresInSeconds"] = jsonfields::toJson(expiresInSeconds);
    out["pollIntervalSeconds"] = jsonfields::toJson(pollIntervalSeconds);
    return out;
}

AuthInitResponseModel AuthInitResponseModel::fromJson(const json &map) {
    const Envelope envelope = readEnvelope(map);
    AuthInitResponseModel model;
    model.success = envelope.success;
    if (envelope.data)
        model.data = Data::fromJson(*envelope.data);
    model.timestamp = envelope.timestamp;
    return model;
}

json AuthInitResponseModel::toJson() const {
    return writeEnvelope(success, data ? data->toJson() : json(nullptr), timestamp);
}

AuthInitResponseModel authInitResponseModelFromJson(const QString &text) {
    return AuthInitResponseModel::fromJson(parseObject(text));
}

} // namespace velmora
