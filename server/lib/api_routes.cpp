// The REST API of the desktop application.
#include "multipart_parser.h"
#include "secrets.h"
#include "server_core.h"
#include "server_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::server {
namespace {
using json = nlohmann::ordered_json;

constexpr int maxPollIntervalSeconds = 60;
constexpr int slowDownStepSeconds = 5;
constexpr std::size_t maxActivitiesPerRequest = 5000;
constexpr qsizetype maxShortText = 200;
constexpr qsizetype maxLongText = 2048;
// How far back a timer call sent late may reach.
constexpr qint64 maxLateMs = 7LL * 24 * 3600 * 1000;
const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

const json *member(const json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString requiredText(const json &object, const char *key, qsizetype maxLength, const QString &where = {}) {
    const json *value = member(object, key);
    if (!value)
        throw RequestError(400, where + QLatin1String(key) + QStringLiteral(" is required"));
    if (!value->is_string())
        throw RequestError(400, where + QLatin1String(key) + QStringLiteral(" must be text"));
    const QString text = QString::fromStdString(value->get<std::string>());
    if (text.size() > maxLength)
        throw RequestError(400, where + QLatin1String(key) +
                                    QStringLiteral(" is longer than %1 characters").arg(maxLength));
    return text;
}

QString optionalText(const json &object, const char *key, qsizetype maxLength, const QString &where) {
    return member(object, key) ? requiredText(object, key, maxLength, where) : QString();
}

QString requiredId(const json &object, const char *key) {
    const QString id = normalizedId(requiredText(object, key, maxShortText));
    if (id.isEmpty())
        throw RequestError(400, QLatin1String(key) + QStringLiteral(" is not a valid id"));
    return id;
}

qint64 count(const json &object, const char *key, qint64 maximum, const QString &where) {
    const json *value = member(object, key);
    if (!value)
        return 0;
    if (!value->is_number_integer() || value->get<qint64>() < 0 || value->get<qint64>() > maximum)
        throw RequestError(400, where + QLatin1String(key) +
                                    QStringLiteral(" must be a whole number from 0 to %1").arg(maximum));
    return value->get<qint64>();
}

// "2024-05-01T07:30:00.250Z", also without the milliseconds or with an offset ("+02:00"). Without a
// zone the text is taken as the server's local time, unless `zoneRequired`.
std::optional<qint64> parseInstant(const QString &text, bool zoneRequired) {
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid() || (zoneRequired && parsed.timeSpec() == Qt::LocalTime))
        return std::nullopt;
    return parsed.toMSecsSinceEpoch();
}

qint64 instant(const json &object, const char *key, const QString &where) {
    const QString text = requiredText(object, key, maxShortText, where);
    const std::optional<qint64> parsed = parseInstant(text, false);
    if (!parsed)
        throw RequestError(400, where + QLatin1String(key) + QStringLiteral(" is not an ISO 8601 date-time"));
    return *parsed;
}

// The time a timer call names in its query (`?occurredAt=`, `?startedAt=`): the application queues
// these calls while it is offline and sends them later. Nothing when the query has none. The zone
// is required: the server cannot know the local time of the machine that made the call.
std::optional<qint64> requestedTime(const HttpRequest &request, const char *parameter) {
    const QStringList values = request.query.allQueryItemValues(QLatin1String(parameter), QUrl::FullyDecoded);
    if (values.isEmpty())
        return std::nullopt;
    if (values.size() > 1)
        throw RequestError(400, QLatin1String(parameter) + QStringLiteral(" must be given once"));
    const std::optional<qint64> parsed =
        values.first().size() <= maxShortText ? parseInstant(values.first(), true) : std::nullopt;
    if (!parsed)
        throw RequestError(400, QLatin1String(parameter) +
                                    QStringLiteral(" must be an ISO 8601 date-time with a time zone, like "
                                                   "2026-12-18T01:02:03.456Z"));
    return parsed;
}

// Where a timer call lands: at the time it names, kept within what the server can believe, or
// now when it names none. Never later than now (the application's clock may run ahead), never
// more than `maxLateMs` back, and never before `notBefore` (the time log's latest event, or for a
// start the end of the previous time log), so that no span of the time log runs backwards.
qint64 placedTime(const std::optional<qint64> &requested, qint64 now, qint64 notBefore) {
    if (!requested)
        return now;
    return std::max(std::clamp(*requested, now - maxLateMs, now), notBefore);
}

// The capture time as the application writes it: local wall-clock time without a zone,
// "2024-05-01 09:30:00.000" (a "T" instead of the blank and microseconds are accepted too).
bool isCaptureTime(const QString &text) {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})(\\.\\d{3}(\\d{3})?)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    return date.isValid() && time.isValid();
}

QString hoursText(qint64 ms) {
    const qint64 minutes = ms / 60000;
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

double hours(qint64 ms) {
    return std::round(static_cast<double>(ms) / 36000.0) / 100.0;
}

json userJson(const UserRecord &user) {
    json out = json::object();
    out["id"] = user.id.toStdString();
    out["firstName"] = user.firstName.toStdString();
    out["lastName"] = user.lastName.toStdString();
    out["email"] = user.email.toStdString();
    out["avatarUrl"] = nullptr;
    out["role"] = user.role.toStdString();
    out["organizationId"] =
        user.organizationId.isEmpty() ? json(nullptr) : json(user.organizationId.toStdString());
    return out;
}

json optionalInteger(const std::optional<qint64> &value) {
    return value ? json(*value) : json(nullptr);
}

} // namespace

// Device sign-in

HttpResponse ServerCore::deviceInit(const HttpRequest &request) {
    const json body = jsonBody(request);
    QString deviceName = requiredText(body, "deviceName", maxShortText).trimmed();
    if (deviceName.isEmpty())
        deviceName = QStringLiteral("Unnamed device");

    const qint64 now = m_clock.nowMs();
    m_store->deleteDeviceCodesBefore(now - deviceCodeRetentionMs);

    DeviceCodeRecord record;
    record.id = secrets::randomUuid();
    do
        record.userCode = secrets::randomUserCode();
    while (m_store->deviceCodeByUserCode(record.userCode));
    record.deviceName = deviceName;
    record.createdAt = now;
    record.expiresAt = now + m_options.deviceCodeTtlSeconds * 1000;
    record.intervalSeconds = m_options.pollIntervalSeconds;
    record.status = QStringLiteral("pending");
    const QString deviceCode = secrets::randomToken(32);
    // Only the hash is kept: the code is a credential until it is used.
    m_store->insertDeviceCode(record, secrets::sha256Hex(deviceCode.toLatin1()));

    const QString verification = m_baseUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/device");
    json data = json::object();
    data["deviceCode"] = deviceCode.toStdString();
    data["userCode"] = record.userCode.toStdString();
    data["verificationUri"] = verification.toStdString();
    data["verificationUriComplete"] =
        (verification + QStringLiteral("?code=") + record.userCode).toStdString();
    data["expiresInSeconds"] = m_options.deviceCodeTtlSeconds;
    data["pollIntervalSeconds"] = record.intervalSeconds;
    return apiAnswer(200, QStringLiteral("Sign-in started"), std::move(data));
}

HttpResponse ServerCore::devicePoll(const HttpRequest &request) {
    const json body = jsonBody(request);
    const QString deviceCode = requiredText(body, "deviceCode", maxShortText);
    std::optional<DeviceCodeRecord> record =
        m_store->deviceCodeByHash(secrets::sha256Hex(deviceCode.toLatin1()));
    if (!record)
        throw RequestError(400, QStringLiteral("The device code is not valid"));

    const qint64 now = m_clock.nowMs();
    json data = json::object();
    const auto answer = [&](const char *status) {
        data["status"] = status;
        data["pollIntervalSeconds"] = record->intervalSeconds;
        return apiAnswer(200, QStringLiteral("Sign-in is %1").arg(QLatin1String(status)), std::move(data));
    };

    if (record->status == QLatin1String("consumed"))
        return answer("consumed");
    if (record->status == QLatin1String("denied")) {
        // The application knows no "denied": "consumed" ends its polling at once, which is what a
        // refusal must do.
        data["reason"] = "denied";
        return answer("consumed");
    }
    if (now >= record->expiresAt)
        return answer("expired");

    if (record->status == QLatin1String("pending")) {
        // A poll well before the announced interval has passed gets a longer interval, which the
        // application adopts for its next waits. A little early is fine: timers run early a bit.
        const qint64 interval = record->intervalSeconds * qint64(1000);
        const qint64 minimumGap = std::max(interval - 1000, interval / 2);
        if (record->lastPollAt && now - *record->lastPollAt < minimumGap) {
            record->intervalSeconds =
                std::min(record->intervalSeconds + slowDownStepSeconds, maxPollIntervalSeconds);
            data["reason"] = "slowDown";
        }
        m_store->recordPoll(record->id, now, record->intervalSeconds);
        return answer("pending");
    }

    // Approved: the tokens go out exactly once.
    const std::optional<UserRecord> user = m_store->userById(record->userId);
    if (!user ||
        !m_store->moveDeviceCode(record->id, QStringLiteral("approved"), QStringLiteral("consumed"), {}))
        return answer("consumed");
    const IssuedTokens tokens = issueTokens(user->id, record->id);
    data["status"] = "approved";
    data["pollIntervalSeconds"] = record->intervalSeconds;
    data["accessToken"] = tokens.accessToken.toStdString();
    data["refreshToken"] = tokens.refreshToken.toStdString();
    data["tokenType"] = "Bearer";
    data["expiresInSeconds"] = m_options.accessTtlSeconds;
    data["sessionId"] = record->id.toStdString();
    data["user"] = userJson(*user);
    qCInfo(lcServer).noquote() << "Device sign-in completed for user " + user->username;
    return apiAnswer(200, QStringLiteral("Sign-in approved"), std::move(data));
}

HttpResponse ServerCore::refreshTokens(const HttpRequest &request) {
    const QString presented = request.bearerToken();
    if (presented.isEmpty())
        throw RequestError(401, QStringLiteral("A refresh token is required"));
    const QByteArray hash = secrets::sha256Hex(presented.toLatin1());
    const qint64 now = m_clock.nowMs();

    enum class Outcome { rotated, repeated, invalid, reused };
    struct Decision {
        Outcome outcome = Outcome::invalid;
        std::optional<RefreshTokenRecord> record;
        IssuedTokens tokens;
    };
    // Read, decided and written in one transaction: two requests with the same token are decided
    // one after the other, the second seeing the first one's rotation (and so, within the grace
    // window, getting a pair of its own rather than ending the session).
    const Decision decision = m_store->transaction([&]() -> Decision {
        Decision d;
        d.record = m_store->refreshToken(hash);
        if (!d.record)
            return d;
        if (d.record->revokedAt) {
            // A token that was already replaced comes back. Shortly after, with its replacement
            // unused, it is most likely the owner whose answer was lost: it gets a pair of its own
            // (the replacements of one token are alternatives; the first one used revokes the
            // others). Otherwise either its owner or somebody who copied it holds the newer one,
            // and the server cannot tell which: ending the whole sign-in session makes sure the copy
            // does not win; the owner signs in again.
            if (!mayRepeat(*d.record, hash, now)) {
                d.outcome = Outcome::reused;
                return d;
            }
            d.outcome = Outcome::repeated;
            d.tokens = issueTokens(d.record->userId, d.record->sessionId, hash);
            return d;
        }
        if (now >= d.record->expiresAt || !m_store->userById(d.record->userId))
            return d;
        // Rotation: the presented token stops working as the new pair is issued, and so do the
        // other pairs given for the token it replaced, which the client did not keep.
        if (!m_store->revokeRefreshToken(hash, now)) {
            d.outcome = Outcome::reused;
            return d;
        }
        if (!d.record->replaces.isEmpty())
            m_store->revokeReplacementsOf(d.record->replaces, now);
        d.outcome = Outcome::rotated;
        d.tokens = issueTokens(d.record->userId, d.record->sessionId, hash);
        return d;
    });
    switch (decision.outcome) {
    case Outcome::rotated:
        break;
    case Outcome::repeated:
        qCInfo(lcServer).noquote() << QStringLiteral(
                                          "A refresh token replaced %1 ms ago was presented again; "
                                          "the sign-in session %2 got another new pair")
                                          .arg(now - *decision.record->revokedAt)
                                          .arg(decision.record->sessionId);
        break;
    case Outcome::reused:
        endSignInSession(*decision.record, now);
        throw RequestError(401, QStringLiteral("The refresh token is not valid"));
    case Outcome::invalid:
        throw RequestError(401, QStringLiteral("The refresh token is not valid"));
    }
    json data = json::object();
    data["accessToken"] = decision.tokens.accessToken.toStdString();
    data["refreshToken"] = decision.tokens.refreshToken.toStdString();
    data["tokenType"] = "Bearer";
    data["expiresInSeconds"] = m_options.accessTtlSeconds;
    return apiAnswer(200, QStringLiteral("Tokens refreshed"), std::move(data));
}

void ServerCore::endSignInSession(const RefreshTokenRecord &reused, qint64 now) {
    const int ended = m_store->revokeRefreshTokensOfSession(reused.sessionId, now);
    qCWarning(lcServer).noquote() << QStringLiteral(
                                         "A replaced refresh token was presented again; the sign-in "
                                         "session %1 was ended (%2 refresh tokens revoked)")
                                         .arg(reused.sessionId)
                                         .arg(ended);
}

// Profile and projects

HttpResponse ServerCore::profile(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    json notifications = json::object();
    notifications["emailNotifications"] = true;
    notifications["pushNotifications"] = false;
    notifications["notifyTimesheetApproved"] = true;
    notifications["notifyTimesheetRejected"] = true;
    notifications["notifyLeaveDecision"] = true;
    notifications["notifyAssignedToProject"] = true;

    json data = json::object();
    data["id"] = user.id.toStdString();
    data["firstName"] = user.firstName.toStdString();
    data["lastName"] = user.lastName.toStdString();
    data["displayName"] = (user.firstName + QLatin1Char(' ') + user.lastName).trimmed().toStdString();
    data["email"] = user.email.toStdString();
    data["phoneNumber"] = nullptr;
    data["avatarUrl"] = nullptr;
    data["jobTitle"] = user.jobTitle.isEmpty() ? json(nullptr) : json(user.jobTitle.toStdString());
    data["timezone"] = nullptr;
    data["location"] = nullptr;
    data["role"] = user.role.toStdString();
    data["is2FAEnabled"] = false;
    data["isEmailVerified"] = true;
    data["onboardingCompleted"] = true;
    data["mustResetPassword"] = false;
    data["organizationId"] =
        user.organizationId.isEmpty() ? json(nullptr) : json(user.organizationId.toStdString());
    data["screenshotIntervalMinutes"] = optionalInteger(user.screenshotIntervalMinutes);
    data["screenshotsPerTenMinutes"] = optionalInteger(user.screenshotsPerTenMinutes);
    data["notificationSettings"] = std::move(notifications);
    return apiAnswer(200, QStringLiteral("Profile"), std::move(data));
}

HttpResponse ServerCore::projects(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    const qint64 now = m_clock.nowMs();
    const QDate today = m_clock.now().toLocalTime().date();
    const qint64 dayStart = today.startOfDay().toMSecsSinceEpoch();
    const qint64 weekStart = today.addDays(1 - today.dayOfWeek()).startOfDay().toMSecsSinceEpoch();
    const std::vector<TimeLogRecord> logs = m_store->timeLogsOf(user.id, weekStart);

    json list = json::array();
    for (const ProjectRecord &project : m_store->projectsOf(user.id)) {
        qint64 dayMs = 0;
        qint64 weekMs = 0;
        for (const TimeLogRecord &log : logs) {
            if (log.projectId != project.id)
                continue;
            weekMs += log.trackedMs(now);
            if (log.startedAt >= dayStart)
                dayMs += log.trackedMs(now);
        }
        const std::optional<double> productivity =
            m_store->averageActivityPercent(user.id, project.id, weekStart);
        json item = json::object();
        item["id"] = project.id.toStdString();
        item["name"] = project.name.toStdString();
        item["description"] =
            project.description.isEmpty() ? json(nullptr) : json(project.description.toStdString());
        item["status"] = project.status.toStdString();
        item["todayHours"] = hours(dayMs);
        item["todayHoursFormatted"] = hoursText(dayMs).toStdString();
        item["weekHours"] = hours(weekMs);
        item["weekHoursFormatted"] = hoursText(weekMs).toStdString();
        item["productivityPercent"] = productivity ? json(std::lround(*productivity)) : json(nullptr);
        list.push_back(std::move(item));
    }
    json data = json::object();
    data["projects"] = std::move(list);
    return apiAnswer(200, QStringLiteral("Projects"), std::move(data));
}

// Tracking

HttpResponse ServerCore::trackingStart(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    const std::optional<qint64> requested = requestedTime(request, "startedAt");
    const json body = jsonBody(request);
    const QString projectId = requiredId(body, "projectId");
    const std::optional<ProjectRecord> project = m_store->projectOf(user.id, projectId);
    if (!project)
        throw RequestError(404, QStringLiteral("Project not found"));
    if (const std::optional<TimeLogRecord> open = m_store->openTimeLogOf(user.id))
        // The application finds the words "already have" and "timer" and the id in this text.
        throw RequestError(409,
                           QStringLiteral("You already have a running timer (time log %1). Stop it before "
                                          "you start a new one.")
                               .arg(open->id));

    TimeLogRecord log;
    log.id = secrets::randomUuid();
    log.userId = user.id;
    log.projectId = project->id;
    log.projectName = project->name;
    log.status = QStringLiteral("running");
    // A session recorded offline does not reach back into the one before it.
    log.startedAt =
        placedTime(requested, m_clock.nowMs(),
                   m_store->lastTimeLogEndOf(user.id).value_or(std::numeric_limits<qint64>::min()));
    log.lastEventAt = log.startedAt;
    m_store->insertTimeLog(log);

    json data = json::object();
    data["message"] = "Timer started";
    data["timeLog"] = timeLogJson(log);
    return apiAnswer(201, QStringLiteral("Timer started"), std::move(data));
}

HttpResponse ServerCore::trackingPause(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    const std::optional<qint64> requested = requestedTime(request, "occurredAt");
    std::optional<TimeLogRecord> log = m_store->openTimeLogOf(user.id);
    if (!log)
        throw RequestError(409, QStringLiteral("You have no running timer"));
    if (log->status == QLatin1String("paused"))
        return apiAnswer(200, QStringLiteral("The timer is already paused"));
    const qint64 at = placedTime(requested, m_clock.nowMs(), log->lastEventAt);
    log->status = QStringLiteral("paused");
    log->pausedAt = at;
    log->lastEventAt = at;
    m_store->updateTimeLog(*log);
    return apiAnswer(200, QStringLiteral("Timer paused"));
}

HttpResponse ServerCore::trackingResume(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    const std::optional<qint64> requested = requestedTime(request, "occurredAt");
    std::optional<TimeLogRecord> log = m_store->openTimeLogOf(user.id);
    if (!log)
        throw RequestError(409, QStringLiteral("You have no running timer"));
    if (log->status == QLatin1String("running"))
        return apiAnswer(200, QStringLiteral("The timer is already running"));
    const qint64 at = placedTime(requested, m_clock.nowMs(), log->lastEventAt);
    log->status = QStringLiteral("running");
    log->pausedMs += at - log->pausedAt.value_or(at);
    log->pausedAt.reset();
    log->lastEventAt = at;
    m_store->updateTimeLog(*log);
    return apiAnswer(200, QStringLiteral("Timer resumed"));
}

HttpResponse ServerCore::trackingStop(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    const std::optional<qint64> requested = requestedTime(request, "occurredAt");
    std::optional<TimeLogRecord> log = m_store->openTimeLogOf(user.id);
    if (!log)
        throw RequestError(409, QStringLiteral("You have no running timer"));
    const qint64 at = placedTime(requested, m_clock.nowMs(), log->lastEventAt);
    if (log->pausedAt)
        log->pausedMs += at - *log->pausedAt;
    log->pausedAt.reset();
    log->endedAt = at;
    log->lastEventAt = at;
    log->status = QStringLiteral("stopped");
    m_store->updateTimeLog(*log);
    json data = json::object();
    data["timeLog"] = timeLogJson(*log);
    return apiAnswer(200, QStringLiteral("Timer stopped"), std::move(data));
}

HttpResponse ServerCore::trackingSubmit(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    const json body = jsonBody(request);
    std::optional<TimeLogRecord> log = m_store->timeLogOf(user.id, requiredId(body, "timeLogId"));
    if (!log)
        throw RequestError(404, QStringLiteral("Time log not found"));
    if (log->isOpen())
        throw RequestError(409, QStringLiteral("Stop the timer before you submit the time log"));
    if (log->status == QLatin1String("submitted"))
        throw RequestError(409, QStringLiteral("The time log has already been submitted"));
    log->status = QStringLiteral("submitted");
    log->submittedAt = m_clock.nowMs();
    m_store->updateTimeLog(*log);
    return apiAnswer(200, QStringLiteral("Timesheet submitted"));
}

HttpResponse ServerCore::trackingActivities(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    const std::optional<QString> key = idempotencyKey(request);
    if (std::optional<HttpResponse> earlier = earlierAnswer(request, user.id, key))
        return *earlier;
    const json body = jsonBody(request);
    const QString timeLogId = requiredId(body, "timeLogId");
    const json *list = member(body, "activities");
    if (!list)
        throw RequestError(400, QStringLiteral("activities is required"));
    if (!list->is_array())
        throw RequestError(400, QStringLiteral("activities must be a list"));
    if (list->size() > maxActivitiesPerRequest)
        throw RequestError(
            400, QStringLiteral("Send at most %1 activity samples at a time").arg(maxActivitiesPerRequest));

    std::vector<ActivityRecord> samples;
    samples.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json &item = list->at(i);
        const QString where = QStringLiteral("activities[%1].").arg(i);
        if (!item.is_object())
            throw RequestError(400, QStringLiteral("activities[%1] must be an object").arg(i));
        ActivityRecord sample;
        sample.windowStart = instant(item, "windowStart", where);
        sample.windowEnd = instant(item, "windowEnd", where);
        sample.activeApp = optionalText(item, "activeApp", maxLongText, where);
        sample.activeWindowTitle = optionalText(item, "activeWindowTitle", maxLongText, where);
        sample.activeUrl = optionalText(item, "activeUrl", maxLongText, where);
        constexpr qint64 maxCount = qint64(1) << 40;
        sample.keyboardStrokes = count(item, "keyboardStrokes", maxCount, where);
        sample.mouseClicks = count(item, "mouseClicks", maxCount, where);
        sample.mouseScrolls = count(item, "mouseScrolls", maxCount, where);
        sample.mouseMovements = count(item, "mouseMovements", maxCount, where);
        sample.activityPercent = count(item, "activityPercent", 100, where);
        samples.push_back(std::move(sample));
    }

    const std::optional<TimeLogRecord> log = m_store->timeLogOf(user.id, timeLogId);
    if (!log)
        throw RequestError(404, QStringLiteral("Time log not found"));
    if (log->status == QLatin1String("submitted"))
        throw RequestError(409, QStringLiteral("The time log has already been submitted"));
    json data = json::object();
    data["stored"] = samples.size();
    const HttpResponse answer =
        apiAnswer(201, QStringLiteral("Activity samples stored: %1").arg(samples.size()), std::move(data));
    m_store->transaction([&] {
        m_store->insertActivities(log->id, samples, m_clock.nowMs());
        keepAnswer(request, user.id, key, answer);
    });
    return answer;
}

HttpResponse ServerCore::trackingScreenshot(const HttpRequest &request) {
    const UserRecord user = authenticate(request);
    const std::optional<QString> key = idempotencyKey(request);
    if (std::optional<HttpResponse> earlier = earlierAnswer(request, user.id, key))
        return *earlier;
    if (request.body.size() > m_options.maxUploadBytes)
        throw RequestError(
            413,
            QStringLiteral("The upload is larger than the limit of %1 bytes").arg(m_options.maxUploadBytes));
    const MultipartResult form = parseMultipart(request.header("Content-Type"), request.body);
    if (!form.error.isEmpty())
        throw RequestError(400, form.error);
    const auto part = [&](const char *name) -> const MultipartPart * {
        for (const MultipartPart &candidate : form.parts)
            if (candidate.name == name)
                return &candidate;
        return nullptr;
    };
    const auto field = [&](const char *name, qsizetype maxLength, bool required) {
        const MultipartPart *found = part(name);
        if (!found) {
            if (required)
                throw RequestError(400, QLatin1String(name) + QStringLiteral(" is required"));
            return QString();
        }
        const QString value = QString::fromUtf8(found->body);
        if (value.size() > maxLength)
            throw RequestError(400, QLatin1String(name) +
                                        QStringLiteral(" is longer than %1 characters").arg(maxLength));
        return value;
    };

    const QString timeLogId = normalizedId(field("timeLogId", maxShortText, true));
    if (timeLogId.isEmpty())
        throw RequestError(400, QStringLiteral("timeLogId is not a valid id"));
    const QString capturedAt = field("capturedAt", maxShortText, true);
    if (!isCaptureTime(capturedAt))
        throw RequestError(400,
                           QStringLiteral("capturedAt must be a date and time like 2024-05-01 09:30:00.000"));
    const QString activeApp = field("activeApp", maxLongText, false);
    const QString timezone = field("timezone", maxShortText, false);
    const MultipartPart *file = part("file");
    if (!file)
        throw RequestError(400, QStringLiteral("file is required"));
    if (!file->body.startsWith(pngSignature))
        throw RequestError(400, QStringLiteral("The file is not a PNG image"));

    const std::optional<TimeLogRecord> log = m_store->timeLogOf(user.id, timeLogId);
    if (!log)
        throw RequestError(404, QStringLiteral("Time log not found"));
    if (log->status == QLatin1String("submitted"))
        throw RequestError(409, QStringLiteral("The time log has already been submitted"));

    // The file name is the server's own id; the name the client gave is never used.
    ScreenshotRecord shot;
    shot.id = secrets::randomUuid();
    shot.timeLogId = log->id;
    shot.fileName = shot.id + QStringLiteral(".png");
    shot.capturedAt = capturedAt;
    shot.activeApp = activeApp;
    shot.timezone = timezone;
    shot.sizeBytes = file->body.size();
    shot.receivedAt = m_clock.nowMs();
    json stored = json::object();
    stored["id"] = shot.id.toStdString();
    stored["timeLogId"] = shot.timeLogId.toStdString();
    stored["capturedAt"] = shot.capturedAt.toStdString();
    json data = json::object();
    data["screenshot"] = std::move(stored);
    const HttpResponse answer = apiAnswer(201, QStringLiteral("Screenshot stored"), std::move(data));

    const QString path = screenshotDir() + QLatin1Char('/') + shot.fileName;
    secrets::writePrivateFile(path, file->body);
    try {
        m_store->transaction([&] {
            m_store->insertScreenshot(shot);
            keepAnswer(request, user.id, key, answer);
        });
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    return answer;
}

} // namespace velmora::server
