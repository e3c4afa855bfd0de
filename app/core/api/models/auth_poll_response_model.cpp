#include "core/api/models/auth_poll_response_model.h"

#include "core/api/models/response_fields.h"
#include <nlohmann/json.hpp>

namespace velmora {
using namespace jsonfields;

QString toString(AuthPollStatus status) {
    switch (status) {
    case AuthPollStatus::pending:
        return QStringLiteral("pending");
    case AuthPollStatus::approved:
        return QStringLiteral("approved");
    case AuthPollStatus::expired:
        return QStringLiteral("expired");
    case AuthPollStatus::consumed:
        return QStringLiteral("consumed");
    case AuthPollStatus::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

AuthPollStatus authPollStatusFromText(const std::optional<QString> &text) {
    if (!text)
        return AuthPollStatus::unknown;
    for (const auto status : {AuthPollStatus::pending, AuthPollStatus::approved, AuthPollStatus::expired,
                              AuthPollStatus::consumed})
        if (*text == toString(status))
            return status;
    return AuthPollStatus::unknown;
}

AuthUser AuthUser::fromJson(const json &map) {
    requireObject(map, "\"user\"");
    AuthUser user;
    user.id = text(map, "id");
    user.firstName = text(map, "firstName");
    user.lastName = text(map, "lastName");
    user.email = text(map, "email");
    user.avatarUrl = text(map, "avatarUrl");
    user.role = text(map, "role");
    user.organizationId = text(map, "organizationId");
    return user;
}

json AuthUser::toJson() const {
    json out = json::object();
    out["id"] = jsonfields::toJson(id);
    out["firstName"] = jsonfields::toJson(firstName);
    out["lastName"] = jsonfields::toJson(lastName);
    out["email"] = jsonfields::toJson(email);
    out["avatarUrl"] = jsonfields::toJson(avatarUrl);
    out["role"] = jsonfields::toJson(role);
    out["organizationId"] = jsonfields::toJson(organizationId);
    return out;
}

AuthPollData AuthPollData::fromJson(const json &map) {
    requireObject(map, "\"data\"");
    AuthPollData data;
    data.status = authPollStatusFromText(text(map, "status"));
    data.pollIntervalSeconds = integer(map, "pollIntervalSeconds");
    data.accessToken = text(map, "accessToken");
    data.refreshToken = text(map, "refreshToken");
    data.sessionId = text(map, "sessionId");
    if (const json *user = object(map, "user"))
        data.user = AuthUser::fromJson(*user);
    return data;
}

json AuthPollData::toJson() const {
    json out = json::object();
    out["status"] = toString(status).toStdString();
    out["pollIntervalSeconds"] = jsonfields::toJson(pollIntervalSeconds);
    out["accessToken"] = jsonfields::toJson(accessToken);
    if (refreshToken)
        out["refreshToken"] = refreshToken->toStdString();
    out["sessionId"] = jsonfields::toJson(sessionId);
    out["user"] = user ? user->toJson() : json(nullptr);
    return out;
}

AuthPollResponseModel AuthPollResponseModel::fromJson(const json &map) {
    const Envelope envelope = readEnvelope(map);
    AuthPollResponseModel model;
    model.success = envelope.success;
    if (envelope.data)
        model.data = AuthPollData::fromJson(*envelope.data);
    model.timestamp = envelope.timestamp;
    return model;
}

json AuthPollResponseModel::toJson() const {
    return writeEnvelope(success, data ? data->toJson() : json(nullptr), timestamp);
}

AuthPollResponseModel authPollResponseModelFromJson(const QString &text) {
    return AuthPollResponseModel::fromJson(parseObject(text));
}

AuthPollData authPollDataFromJson(const QString &text) {
    return AuthPollData::fromJson(parseObject(text));
}

AuthUser authUserFromJson(const QString &text) {
    return AuthUser::fromJson(parseObject(text));
}

} // namespace velmora
