#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

#include "services/offline_session_store.h"
#include "velmora_app_export.h"

namespace velmora {

class TrackingApi;

// Uploads the sessions recorded offline: opens a time log for each, uploads its screenshots and
// activity, closes the time log, then deletes the files and the record. An attempt that fails
// leaves the session where it stopped, and the next run continues from there.
class VELMORA_APP_EXPORT SyncManager : public QObject {
    Q_OBJECT
public:
    SyncManager(TrackingApi &api, OfflineSessionStore store, QObject *parent = nullptr);

    // One run over the sessions pending now; returns at once when a run is going or nothing waits.
    QCoro::Task<> sync();

    bool isSyncing() const { return m_isSyncing; }
    std::int64_t totalSessions() const { return m_totalSessions; }
    std::int64_t sessionIndex() const { return m_sessionIndex; }
    std::int64_t screenshotsUploaded() const { return m_screenshotsUploaded; }
    std::int64_t screenshotsTotal() const { return m_screenshotsTotal; }

    static bool _isExistingTimerError(const QString &errorText);

signals:
    void changed();

private:
    QCoro::Task<> _syncSession(OfflineSession session);
    QCoro::Task<std::optional<QString>> _startServerSession(QString projectId);
    QCoro::Task<> giveUp(OfflineSession &session);

    TrackingApi &m_api;
    OfflineSessionStore m_store;
    bool m_isSyncing = false;
    std::int64_t m_totalSessions = 0;
    std::int64_t m_sessionIndex = 0;
    std::int64_t m_screenshotsUploaded = 0;
    std::int64_t m_screenshotsTotal = 0;
};

} // namespace velmora
