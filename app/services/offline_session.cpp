#include "services/offline_session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora {
namespace {
using json = nlohmann::ordered_json;

std::string quoted(const char *key) {
    return std::string("\"") + key + "\"";
}

// The value under key, or nullptr when the key is missing or null: both mean "use the default".
const json *present(const json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

void requireObject(const json &value, const char *what) {
    if (!value.is_object())
        throw OfflineRecordError(std::string(what) + " is not a JSON object");
}

std::optional<QString> readText(const json &object, const char *key) {
    const json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw OfflineRecordError(quoted(key) + " is not a string");
    return QString::fromStdString(value->get_ref<const std::string &>());
}

// Any JSON number, cut to a whole number. Values beyond the 64-bit range saturate rather than
// overflow, so a damaged entry cannot turn into a negative count or undefined behaviour.
std::int64_t readInteger(const json &object, const char *key, std::int64_t fallback) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const json *value = present(object, key);
    if (!value)
        return fallback;
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        return unsignedValue > static_cast<std::uint64_t>(max) ? max
                                                               : static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_float()) {
        const double real = std::trunc(value->get<double>());
        // 2^63 is exact as a double; every double below it and at or above -2^63 fits.
        if (real >= 9223372036854775808.0)
            return max;
        if (real < -9223372036854775808.0)
            return min;
        return static_cast<std::int64_t>(real);
    }
    throw OfflineRecordError(quoted(key) + " is not a number");
}

bool readFlag(const json &object, const char *key) {
    const json *value = present(object, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        throw OfflineRecordError(quoted(key) + " is not a boolean");
    return value->get<bool>();
}

// A text that does not parse counts as absent; a value that is not text is an error.
std::optional<DateTime> readDateTime(const json &object, const char *key) {
    const auto text = readText(object, key);
    return text ? DateTime::tryParse(*text) : std::nullopt;
}

DateTime readLocalDateTime(const json &object, const char *key, const Clock &clock) {
    const auto value = readDateTime(object, key);
    return value ? value->toLocal() : clock.now().toLocal();
}

json text(const QString &value) {
    return json(value.toStdString());
}

json textOrNull(const std::optional<QString> &value) {
    return value ? text(*value) : json(nullptr);
}

json localDateTime(const DateTime &value) {
    return json(value.toLocal().toIso8601String().toStdString());
}

json utcDateTime(const DateTime &value) {
    return json(value.toUtc().toIso8601String().toStdString());
}

void putIfNotEmpty(json &object, const char *key, const std::optional<QString> &value) {
    if (value && !value->isEmpty())
        object[key] = text(*value);
}

template <typename Record> QList<Record> readList(const json &object, const char *key, const Clock &clock) {
    QList<Record> list;
    const json *value = present(object, key);
    if (!value)
        return list;
    if (!value->is_array())
        throw OfflineRecordError(quoted(key) + " is not an array");
    list.reserve(static_cast<qsizetype>(value->size()));
    // The element's position, for the error text only.
    const auto where = [key](std::size_t index) {
        std::string text = quoted(key);
        text += '[';
        text += std::to_string(index);
        text += ']';
        return text;
    };
    for (std::size_t index = 0; index < value->size(); ++index) {
        const json &element = (*value)[index];
        if (!element.is_object())
            throw OfflineRecordError(where(index) + " is not a JSON object");
        try {
            list.append(Record::fromJson(element, clock));
        } catch (const OfflineRecordError &e) {
            throw OfflineRecordError(where(index) + ": " + e.what());
        }
    }
    return list;
}
} // namespace

// ActivitySample

json ActivitySample::toJson() const {
    json out = json::object();
    out["windowStart"] = utcDateTime(windowStart);
    out["windowEnd"] = utcDateTime(windowEnd);
    putIfNotEmpty(out, "activeApp", activeApp);
    putIfNotEmpty(out, "activeWindowTitle", activeWindowTitle);
    putIfNotEmpty(out, "activeUrl", activeUrl);
    out["keyboardStrokes"] = keyboardStrokes;
    out["mouseClicks"] = mouseClicks;
    out["mouseScrolls"] = mouseScrolls;
    out["mouseMovements"] = mouseMovements;
    out["activityPercent"] = activityPercent;
    return out;
}

ActivitySample ActivitySample::fromJson(const json &object, const Clock &clock) {
    requireObject(object, "the activity sample");
    ActivitySample sample;
    sample.windowStart = readDateTime(object, "windowStart").value_or(clock.now().toLocal());
    sample.windowEnd = readDateTime(object, "windowEnd").value_or(clock.now().toLocal());
    sample.activeApp = readText(object, "activeApp");
    sample.activeWindowTitle = readText(object, "activeWindowTitle");
    sample.activeUrl = readText(object, "activeUrl");
    sample.keyboardStrokes = readInteger(object, "keyboardStrokes", 0);
    sample.mouseClicks = readInteger(object, "mouseClicks", 0);
    sample.mouseScrolls = readInteger(object, "mouseScrolls", 0);
    sample.mouseMovements = readInteger(object, "mouseMovements", 0);
    sample.activityPercent = readInteger(object, "activityPercent", 0);
    return sample;
}

// DeliveryState

void DeliveryState::noteFailure(QString failure, DateTime at) {
    ++attempts;
    lastFailure = std::move(failure);
    lastFailureAt = at.toLocal();
}

json DeliveryState::toJson() const {
    json out = json::object();
    out["attempts"] = attempts;
    out["lastFailure"] = textOrNull(lastFailure);
    out["lastFailureAt"] = lastFailureAt ? localDateTime(*lastFailureAt) : json(nullptr);
    return out;
}

DeliveryState DeliveryState::fromJson(const json &object) {
    requireObject(object, "a delivery record");
    DeliveryState state;
    state.attempts = readInteger(object, "attempts", 0);
    state.lastFailure = readText(object, "lastFailure");
    if (const auto at = readDateTime(object, "lastFailureAt"))
        state.lastFailureAt = at->toLocal();
    return state;
}

DeliveryState DeliveryState::readFrom(const json &object, const char *key) {
    const json *value = present(object, key);
    return value ? fromJson(*value) : DeliveryState{};
}

void DeliveryState::writeTo(json &object, const char *key) const {
    if (hasFailed())
        object[key] = toJson();
}

// OfflineScreenshot

json OfflineScreenshot::toJson() const {
    json out = json::object();
    out["filePath"] = text(filePath);
    out["capturedAt"] = localDateTime(capturedAt);
    out["activeApp"] = textOrNull(activeApp);
    out["timezone"] = textOrNull(timezone);
    out["monitorIndex"] = monitorIndex;
    out["monitorCount"] = monitorCount;
    out["uploaded"] = uploaded;
    if (refusals != 0)
        out["refusals"] = refusals;
    delivery.writeTo(out, "delivery");
    return out;
}

OfflineScreenshot OfflineScreenshot::fromJson(const json &object, const Clock &clock) {
    requireObject(object, "the screenshot");
    OfflineScreenshot shot;
    shot.filePath = readText(object, "filePath").value_or(QString());
    shot.capturedAt = readLocalDateTime(object, "capturedAt", clock);
    shot.activeApp = readText(object, "activeApp");
    shot.timezone = readText(object, "timezone");
    shot.monitorIndex = readInteger(object, "monitorIndex", 0);
    shot.monitorCount = readInteger(object, "monitorCount", 1);
    shot.uploaded = readFlag(object, "uploaded");
    shot.refusals = readInteger(object, "refusals", 0);
    shot.delivery = DeliveryState::readFrom(object, "delivery");
    return shot;
}

// OfflinePause

json OfflinePause::toJson() const {
    json out = json::object();
    out["pausedAt"] = localDateTime(pausedAt);
    out["resumedAt"] = resumedAt ? localDateTime(*resumedAt) : json(nullptr);
    return out;
}

OfflinePause OfflinePause::fromJson(const json &object, const Clock &clock) {
    requireObject(object, "a pause");
    OfflinePause pause;
    pause.pausedAt = readLocalDateTime(object, "pausedAt", clock);
    if (const auto resumed = readDateTime(object, "resumedAt"))
        pause.resumedAt = resumed->toLocal();
    return pause;
}

// OfflineSession

qsizetype OfflineSession::uploadedCount() const {
    return std::count_if(screenshots.cbegin(), screenshots.cend(),
                         [](const OfflineScreenshot &shot) { return shot.uploaded; });
}

bool OfflineSession::isPending() const {
    return status == OfflineSessionStatus::pendingSync || status == OfflineSessionStatus::syncing;
}

json OfflineSession::toJson() const {
    json out = json::object();
    out["localId"] = text(localId);
    out["projectId"] = text(projectId);
    out["projectName"] = textOrNull(projectName);
    out["startedAt"] = localDateTime(startedAt);
    out["endedAt"] = endedAt ? localDateTime(*endedAt) : json(nullptr);
    out["elapsedSeconds"] = elapsedSeconds;
    out["status"] = text(status);
    out["serverTimeLogId"] = textOrNull(serverTimeLogId);
    json shots = json::array();
    for (const OfflineScreenshot &shot : screenshots)
        shots.push_back(shot.toJson());
    out["screenshots"] = std::move(shots);
    json samples = json::array();
    for (const ActivitySample &sample : activities)
        samples.push_back(sample.toJson());
    out["activities"] = std::move(samples);
    out["activitiesSynced"] = activitiesSynced;
    // The keys added later go after the others, and only when they hold something, so a record
    // that uses none of them is written exactly as before.
    if (kind)
        out["kind"] = text(*kind);
    if (activitiesAccepted != 0)
        out["activitiesAccepted"] = activitiesAccepted;
    if (activityRefusals != 0)
        out["activityRefusals"] = activityRefusals;
    if (activityBatch != 0)
        out["activityBatch"] = activityBatch;
    activityDelivery.writeTo(out, "activityDelivery");
    if (!pauses.isEmpty()) {
        json list = json::array();
        for (const OfflinePause &pause : pauses)
            list.push_back(pause.toJson());
        out["pauses"] = std::move(list);
    }
    if (pauseCallsSent != 0)
        out["pauseCallsSent"] = pauseCallsSent;
    if (timeLogClosed)
        out["timeLogClosed"] = true;
    if (account)
        out["account"] = text(*account);
    return out;
}

OfflineSession OfflineSession::fromJson(const json &object, const Clock &clock) {
    requireObject(object, "the offline session");
    OfflineSession session;
    session.localId = readText(object, "localId").value_or(QString());
    session.projectId = readText(object, "projectId").value_or(QString());
    session.projectName = readText(object, "projectName");
    session.startedAt = readLocalDateTime(object, "startedAt", clock);
    if (const auto ended = readDateTime(object, "endedAt"))
        session.endedAt = ended->toLocal();
    session.elapsedSeconds = readInteger(object, "elapsedSeconds", 0);
    session.status = readText(object, "status").value_or(OfflineSessionStatus::pendingSync);
    session.serverTimeLogId = readText(object, "serverTimeLogId");
    session.screenshots = readList<OfflineScreenshot>(object, "screenshots", clock);
    session.activities = readList<ActivitySample>(object, "activities", clock);
    session.activitiesSynced = readFlag(object, "activitiesSynced");
    session.kind = readText(object, "kind");
    session.activitiesAccepted = readInteger(object, "activitiesAccepted", 0);
    session.activityRefusals = readInteger(object, "activityRefusals", 0);
    session.activityBatch = readInteger(object, "activityBatch", 0);
    session.activityDelivery = DeliveryState::readFrom(object, "activityDelivery");
    session.pauses = readList<OfflinePause>(object, "pauses", clock);
    session.pauseCallsSent = readInteger(object, "pauseCallsSent", 0);
    session.timeLogClosed = readFlag(object, "timeLogClosed");
    session.account = readText(object, "account");
    return session;
}

QList<OfflineSession> offlineSessionsFromJson(const QString &text, const Clock &clock) {
    return offlineSessionsFromJson(QByteArrayView(text.toUtf8()), clock);
}

QList<OfflineSession> offlineSessionsFromJson(QByteArrayView utf8, const Clock &clock) {
    const json document = json::parse(utf8.begin(), utf8.end());
    if (!document.is_array())
        throw OfflineRecordError("the stored offline sessions are not a JSON array");
    QList<OfflineSession> sessions;
    sessions.reserve(static_cast<qsizetype>(document.size()));
    // The element's position, for the error text only.
    const auto where = [](std::size_t index) {
        std::string position("[");
        position += std::to_string(index);
        position += ']';
        return position;
    };
    for (std::size_t index = 0; index < document.size(); ++index) {
        const json &element = document[index];
        if (!element.is_object())
            throw OfflineRecordError(where(index) + " is not a JSON object");
        try {
            sessions.append(OfflineSession::fromJson(element, clock));
        } catch (const OfflineRecordError &e) {
            throw OfflineRecordError(where(index) + ": " + e.what());
        }
    }
    return sessions;
}

} // namespace velmora
