#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "services/offline_session.h"
#include "services/storage_service.h"
#include "shared/clock.h"
#include "velmora_app_export.h"

namespace velmora {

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

    // Replaces the first stored session with the same localId, in place; appends a new one.
    QCoro::Task<> upsert(OfflineSession session);
    // Drops every session with this localId (and writes the list even when there was none).
    QCoro::Task<> remove(QString localId);
    // A session still "recording" was left behind by an earlier run: it becomes "pendingSync",
    // ending now unless it already has an end. Writes only when something changed.
    QCoro::Task<> finalizeStaleRecordings();

private:
    // The list as one operation sees it. `encoded` runs parallel to `sessions` and holds the JSON
    // text of each session where it is already known (empty where it must be encoded anew).
    struct Loaded {
        QList<OfflineSession> sessions;
        QList<QByteArray> encoded;
        // The stored text when it could not be decoded.
        std::optional<QString> unreadable;
    };

    // The stored list as of the stored text, decoded only when that text has changed.
    Loaded _load() const;
    // Replaces the stored list. Runs synchronously up to the hand-over to the preferences.
    QCoro::Task<bool> _saveAll(Loaded &next);
    void _keepUnreadable(const QString &text) const;

    StorageService &m_storage;
    const Clock &m_clock;

    // Decoding and encoding the whole list after every capture grows costly over a long time
    // offline, so the last list seen is kept with the text it was read from or written as. It is
    // used only while the stored text is still exactly that text, so the preferences stay the one
    // true copy and every store still sees every other store's changes.
    struct Snapshot {
        QString text;
        QList<OfflineSession> sessions;
        QList<QByteArray> encoded;
    };
    mutable std::optional<Snapshot> m_snapshot;
};

} // namespace velmora
