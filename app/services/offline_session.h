#pragma once

#include <QByteArrayView>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "shared/clock.h"
#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// Thrown by the fromJson functions below when a key holds a JSON value of the wrong kind. A
// missing or null key is never an error: it takes its documented default.
class VELMORA_APP_EXPORT OfflineRecordError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The input activity of one sampling window. Its JSON form is also what the activity endpoint
// receives, so the key order and the omission of empty texts matter to the server.
struct VELMORA_APP_EXPORT ActivitySample {
    DateTime windowStart;
    DateTime windowEnd; // the moment the sample was taken
    std::optional<QString> activeApp;
    std::optional<QString> activeWindowTitle;
    std::optional<QString> activeUrl;
    std::int64_t keyboardStrokes = 0;
    std::int64_t mouseClicks = 0;
    std::int64_t mouseScrolls = 0;
    std::int64_t mouseMovements = 0;
    std::int64_t activityPercent = 0; // 0 to 100

    // The window is written in UTC with "Z"; the three texts only when they are not empty.
    nlohmann::ordered_json toJson() const;
    // Missing or unparsable window ends read as the clock's current local time, missing counts as
    // 0 (fractions are cut off). Throws OfflineRecordError for a value of the wrong kind.
    static ActivitySample fromJson(const nlohmann::ordered_json &object, const Clock &clock);

    bool operator==(const ActivitySample &) const = default;
};

// How delivering one piece of unsent work (a timer call, an image, a batch of samples) has gone so
// far: the tries that failed, what the last one failed with and when. Every kind of entry carries
// the same record, under "delivery" ("activityDelivery" for a session's current batch):
// {"attempts": count, "lastFailure": text, "lastFailureAt": local ISO time}, written only once a
// try has failed. A record without it has not failed yet.
struct VELMORA_APP_EXPORT DeliveryState {
    std::int64_t attempts = 0; // failed tries
    // The class of the last failure, by its name ("no response", "retryable", "refused for
    // good", ...).
    std::optional<QString> lastFailure;
    std::optional<DateTime> lastFailureAt; // local

    bool hasFailed() const { return attempts != 0; }
    // One more failed try.
    void noteFailure(QString failure, DateTime at);

    nlohmann::ordered_json toJson() const;
    // Throws OfflineRecordError for a value of the wrong kind.
    static DeliveryState fromJson(const nlohmann::ordered_json &object);
    // The record under `key` of `object`, a default one when the key is absent or null.
    static DeliveryState readFrom(const nlohmann::ordered_json &object, const char *key);
    // Puts the record under `key` when a try has failed.
    void writeTo(nlohmann::ordered_json &object, const char *key) const;

    bool operator==(const DeliveryState &) const = default;
};

// One image file captured while recording offline. All images of one capture pass (one per
// display) share `capturedAt` and `monitorCount`.
struct VELMORA_APP_EXPORT OfflineScreenshot {
    QString filePath;
    DateTime capturedAt; // local
    std::optional<QString> activeApp;
    std::optional<QString> timezone;
    std::int64_t monitorIndex = 0;
    std::int64_t monitorCount = 1;
    // Set once the server accepted the file, or once the file was found missing while uploading.
    bool uploaded = false;
    // How often the server refused this file for good; written only when not 0.
    std::int64_t refusals = 0;
    // The failed tries to deliver it.
    DeliveryState delivery;

    // Every key is written; absent texts as null.
    nlohmann::ordered_json toJson() const;
    // Throws OfflineRecordError for a value of the wrong kind.
    static OfflineScreenshot fromJson(const nlohmann::ordered_json &object, const Clock &clock);

    bool operator==(const OfflineScreenshot &) const = default;
};

// A pause of a session recorded here: the server is told of it when the session goes up, so the
// paused time is not counted as worked.
struct VELMORA_APP_EXPORT OfflinePause {
    DateTime pausedAt; // local
    std::optional<DateTime> resumedAt;

    // {"pausedAt": local ISO time, "resumedAt": local ISO time or null}.
    nlohmann::ordered_json toJson() const;
    // Throws OfflineRecordError for a value of the wrong kind.
    static OfflinePause fromJson(const nlohmann::ordered_json &object, const Clock &clock);

    bool operator==(const OfflinePause &) const = default;
};

// The status texts of an OfflineSession. Stored as text, so a value this build does not know
// survives a read and a write unchanged.
struct OfflineSessionStatus {
    static constexpr QLatin1String recording{"recording"};
    static constexpr QLatin1String pendingSync{"pendingSync"};
    static constexpr QLatin1String syncing{"syncing"};
};

// What an OfflineSession stands for. Stored as text under "kind", written only when there is
// one: a record without it is a session recorded offline, as records always were. A text this
// build does not know (a newer build's) survives a read and a write unchanged and is left alone.
struct OfflineSessionKind {
    // Items of a session tracked online whose live delivery failed. They belong to the time log
    // in serverTimeLogId, which is the user's own (possibly still running) timer: delivering them
    // must neither start nor stop a time log.
    static constexpr QLatin1String keptUploads{"keptUploads"};
};

// A session recorded while the server could not be reached, kept until it has been uploaded.
// A plain value: the tracker changes its own copy and writes the whole of it back to the store.
struct VELMORA_APP_EXPORT OfflineSession {
    QString localId; // "local_<microseconds since the epoch at creation>"
    QString projectId;
    std::optional<QString> projectName;
    DateTime startedAt; // local
    std::optional<DateTime> endedAt;
    // Whole tracked seconds, set when the user ends the session; 0 while recording and for
    // sessions left behind by an earlier run.
    std::int64_t elapsedSeconds = 0;
    QString status = OfflineSessionStatus::recording;
    // The server time log opened by an earlier upload attempt, so a retry continues on it.
    std::optional<QString> serverTimeLogId;
    QList<OfflineScreenshot> screenshots;
    QList<ActivitySample> activities;
    bool activitiesSynced = false;
    // See OfflineSessionKind; absent for a session recorded offline.
    std::optional<QString> kind;
    // How many samples from the front of `activities` the server has accepted (they go in
    // batches), and how often it refused the batch that starts there for good. Written only when
    // not 0; an older record without them starts from the front.
    std::int64_t activitiesAccepted = 0;
    std::int64_t activityRefusals = 0;
    // How many samples from activitiesAccepted on went out as one batch that got no final answer:
    // the server may have stored them under that batch's key, so they go again as that same batch
    // (samples kept meanwhile wait for the next one). Written only when not 0.
    std::int64_t activityBatch = 0;
    // The failed tries to deliver the batch that starts at activitiesAccepted.
    DeliveryState activityDelivery;
    // The pauses of a session recorded here, in order, and how many of their pause and resume
    // calls the server has had (each pause is one call, each resume another). Written only when
    // not empty / not 0.
    QList<OfflinePause> pauses;
    std::int64_t pauseCallsSent = 0;
    // The server has had the stop of the time log opened for this recording (its pauses before
    // it): it is never sent again. Written only when true.
    bool timeLogClosed = false;
    // The user id of the account that recorded the session; its items go only to that account's
    // time logs. Absent in records of builds that did not note it, which any account delivers.
    std::optional<QString> account;

    qsizetype uploadedCount() const;
    // Whether the account signed in now (none: not known) may deliver this session.
    bool belongsTo(const std::optional<QString> &signedIn) const { return !account || account == signedIn; }
    bool isKeptUploads() const { return kind == OfflineSessionKind::keptUploads; }
    // A session recorded offline or kept uploads: this build knows how to deliver it.
    bool hasKnownKind() const { return !kind || isKeptUploads(); }
    // "pendingSync" or "syncing": waiting for, or in the middle of, an upload.
    bool isPending() const;

    // Every key is written, absent values as null, in a fixed order.
    nlohmann::ordered_json toJson() const;
    // Throws OfflineRecordError for a value of the wrong kind, here or in a screenshot or sample.
    static OfflineSession fromJson(const nlohmann::ordered_json &object, const Clock &clock);

    bool operator==(const OfflineSession &) const = default;
};

// The stored list of sessions, a JSON array of session objects, in stored order. Throws
// nlohmann::json::parse_error for text that is not JSON and OfflineRecordError for a list or
// element of the wrong kind (naming the element's position).
VELMORA_APP_EXPORT QList<OfflineSession> offlineSessionsFromJson(const QString &text, const Clock &clock);
// The same list from its UTF-8 text.
VELMORA_APP_EXPORT QList<OfflineSession> offlineSessionsFromJson(QByteArrayView utf8, const Clock &clock);

} // namespace velmora
