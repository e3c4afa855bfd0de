#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "services/offline_session.h"
#include "services/storage_service.h"
#include "shared/clock.h"
#include "velmora_app_export.h"

namespace velmora {

// Tracked work the server refused for good, again and again: taken out of its record so the rest
// can be delivered, and kept (the file stays on disk) rather than thrown away.
struct VELMORA_APP_EXPORT SetAsideItem {
    static constexpr QLatin1String screenshotItem{"screenshot"};
    static constexpr QLatin1String activitiesItem{"activities"};

    QString item; // screenshotItem or activitiesItem
    QString timeLogId;
    QString localId; // of the record it was taken out of
    QString projectId;
    std::optional<OfflineScreenshot> screenshot; // a screenshot item's
    QList<ActivitySample> activities;            // an activities item's samples
    QString reason;                              // the server's refusal, as its text
    int status = 0;                              // the refusal's HTTP status
    DateTime setAsideAt;                         // stamped by the store

    // A screenshot item also carries its file's path at the top, beside its time log id.
    nlohmann::ordered_json toJson() const;
    // Throws OfflineRecordError for a value of the wrong kind.
    static SetAsideItem fromJson(const nlohmann::ordered_json &object, const Clock &clock);
};

// The sessions recorded offline and not yet uploaded, kept as one JSON array under
// "offline_sessions" in the preferences. The preferences hold the list: any number of stores may
// exist and all of them see the same list.
//
// Every change reads the list, changes it and hands the new text to the preferences without
// yielding in between (the preferences take the text into memory at once and write the file
// afterwards), so two changes on the UI thread can never lose one another's update.
//
// A stored text that cannot be read gives an empty list and a logged decode failure. Before the
// first change replaces such a text, the text is kept in a file beside the preferences, so the
// sessions in it are not lost with it.
class VELMORA_APP_EXPORT OfflineSessionStore {
public:
    static constexpr const char *storageKey = "offline_sessions";
    // Files holding an unreadable list: <prefix><yyyyMMdd-HHmmss-zzz>.json in the preferences folder.
    static constexpr const char *unreadableFilePrefix = "offline_sessions.unreadable-";

    OfflineSessionStore(StorageService &storage, const Clock &clock);

    // In stored order; empty when nothing is stored or the text cannot be read.
    QList<OfflineSession> loadAll() const;
    // The sessions waiting for or in an upload ("pendingSync", "syncing"), in stored order.
    QList<OfflineSession> pending() const;
    bool hasPending() const;
    // Whether the sync of a session recorded here by `account` (none: not known) opened a time log
    // on the server, or may have, that it has not closed yet: until it has, the server runs that
    // time log as the user's timer.
    bool hasOpenTimeLog(const std::optional<QString> &account) const;

    // Replaces the first stored session with the same localId, in place; appends a new one.
    QCoro::Task<> upsert(OfflineSession session);
    // Drops every session with this localId (and writes the list even when there was none).
    QCoro::Task<> remove(QString localId);
    // A session still "recording" was left behind by an earlier run: it becomes "pendingSync",
    // ending now unless it already has an end. Writes only when something changed.
    QCoro::Task<> finalizeStaleRecordings();

    // Changes the stored session with this localId where it stands, reading and writing it in
    // one step, so what someone else wrote into it meanwhile (the tracker adding kept items) is
    // not overwritten with an older copy. Gives back the session as stored after the change, or
    // nothing (and writes nothing) when no session has this localId.
    QCoro::Task<std::optional<OfflineSession>> update(QString localId,
                                                      std::function<void(OfflineSession &)> change);
    // Drops the session with this localId if `done` holds for it as stored now, checked and
    // dropped in one step. Gives back the dropped session.
    QCoro::Task<std::optional<OfflineSession>> takeIf(QString localId,
                                                      std::function<bool(const OfflineSession &)> done);

    // For the tracker, when the live delivery of an online session's item failed: keeps the
    // item, after those kept before it, in the kept-uploads record of time log `timeLogId`,
    // which is made ("pendingSync", for projectId) when there is none yet. The sync delivers it
    // to that time log without starting or stopping one.
    QCoro::Task<> keepScreenshot(QString timeLogId, QString projectId, OfflineScreenshot screenshot,
                                 std::optional<QString> account = std::nullopt);
    // `sentAlone`: the sample went out on its own and got no final answer, so it goes again on its
    // own, with the same key. `delivery`: how its delivery went; it becomes the record's batch
    // delivery record when the sample starts the next batch.
    QCoro::Task<> keepActivity(QString timeLogId, QString projectId, ActivitySample sample,
                               std::optional<QString> account = std::nullopt, bool sentAlone = false,
                               DeliveryState delivery = {});
    // Whether items of time log `timeLogId` wait in a kept-uploads record. While they do, later
    // items of that time log belong behind them, so the server gets them in capture order.
    bool hasKeptUploads(const QString &timeLogId) const;
    // Whether items of any time log wait in a kept-uploads record.
    bool hasKeptUploads() const;

    // The preference holding the items set aside, as one JSON array of SetAsideItem objects.
    static constexpr const char *setAsideKey = "offline_set_aside";
    // The items set aside, in the order they were set aside; entries that cannot be read are
    // skipped (and stay stored).
    QList<SetAsideItem> setAsideItems() const;
    // Adds an item to the set-aside list, stamped with the time. A screenshot already there (same file) is
    // not added twice. A stored list that cannot be read is kept inside the new one, not replaced.
    QCoro::Task<> setAside(SetAsideItem item);

    // Every file a stored record still needs: the screenshots not yet uploaded of every stored
    // session (whatever its kind or status), the files of the set-aside items, and every file
    // named in a list that cannot be read or in a kept unreadable copy. The screenshot purge must
    // keep all of them.
    QSet<QString> filesInUse() const;

private:
    // Where one session's JSON text stands in the stored text, kept with the values of its
    // screenshots and samples and where each one's text stands. After each capture the tracker
    // writes back a session that differs from the stored one by a record or two; only those are
    // encoded anew and the rest is copied from the stored text in runs, which keeps a long
    // session's change as cheap as a short one's.
    struct Encoded {
        qsizetype at = 0; // in the stored text
        qsizetype size = 0;
        QList<OfflineScreenshot> screenshots;
        QList<ActivitySample> activities;
        // Counted from `at`: record i's text runs from bounds[i] to the comma or bracket at
        // bounds[i + 1] - 1. Empty when the records' places are not known.
        QList<qsizetype> screenshotBounds;
        QList<qsizetype> activityBounds;
    };
    using EncodedPtr = std::shared_ptr<const Encoded>;
    // Appends the same text as `session.toJson().dump()` to `out`, copying from `previousText`
    // the texts of the records that are as `previous` has them.
    static EncodedPtr _encode(QByteArray &out, const OfflineSession &session, const Encoded *previous,
                              QByteArrayView previousText);

    // The list as one operation sees it. `encoded` runs parallel to `sessions` and holds where
    // each session stood in `text` when last stored (null where that is not known); `changed`
    // marks the sessions that may differ from it.
    struct Loaded {
        QByteArray text;
        QList<OfflineSession> sessions;
        QList<EncodedPtr> encoded;
        QList<bool> changed;
        // The stored text when it could not be decoded.
        std::optional<QByteArray> unreadable;

        void markChanged(qsizetype index) { changed[index] = true; }
        void append(OfflineSession session) {
            sessions.append(std::move(session));
            encoded.append(nullptr);
            changed.append(true);
        }
        void removeAt(qsizetype index) {
            sessions.removeAt(index);
            encoded.removeAt(index);
            changed.removeAt(index);
        }
    };

    // The stored list as of the stored text, decoded only when that text has changed.
    Loaded _load() const;
    // Replaces the stored list. Runs synchronously up to the hand-over to the preferences.
    QCoro::Task<bool> _saveAll(Loaded &next);
    void _keepUnreadable(const QByteArray &text) const;
    QCoro::Task<> _keep(QString timeLogId, QString projectId, std::optional<QString> account,
                        std::function<void(OfflineSession &)> add);

    StorageService &m_storage;
    const Clock &m_clock;

    // Decoding and encoding the whole list after every capture grows costly over a long time
    // offline, so the last list seen is kept with the text it was read from or written as. It is
    // used only while the stored text is still exactly that text, so the preferences stay the one
    // true copy and every store still sees every other store's changes.
    struct Snapshot {
        QByteArray text;
        QList<OfflineSession> sessions;
        QList<EncodedPtr> encoded;
    };
    mutable std::optional<Snapshot> m_snapshot;
    // The text written before the last one, whose buffer the next change may reuse.
    QByteArray m_spare;
};

} // namespace velmora
