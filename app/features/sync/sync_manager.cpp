#include "features/sync/sync_manager.h"

#include "core/api/tracking_api/tracking_api.h"
#include "platform/error_reporter.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

#include <QFile>
#include <QPointer>

#include <vector>

namespace velmora {
namespace {
QString errorText(std::exception_ptr error) {
    return ErrorReporter::describe(error).second;
}

void logFailure(const char *what, std::exception_ptr error) {
    qCWarning(lcSyncManager).noquote() << QLatin1String(what) + errorText(error) + "\n" + currentStackTrace();
}

std::optional<QString> timeLogIdOf(const TrackingStartModel &model) {
    if (model.data && model.data->timeLog)
        return model.data->timeLog->id;
    return std::nullopt;
}
} // namespace

SyncManager::SyncManager(TrackingApi &api, OfflineSessionStore store, QObject *parent)
    : QObject(parent), m_api(api), m_store(std::move(store)) {}

bool SyncManager::_isExistingTimerError(const QString &errorText) {
    const QString text = errorText.toLower();
    return text.contains(QLatin1String("already have")) && text.contains(QLatin1String("timer"));
}

QCoro::Task<> SyncManager::sync() {
    if (m_isSyncing)
        co_return;
    // Read once: sessions that become pending during the run wait for the next one.
    const QList<OfflineSession> sessions = m_store.pending();
    if (sessions.isEmpty())
        co_return;
    m_isSyncing = true;
    m_totalSessions = sessions.size();
    m_sessionIndex = 0;
    emit changed();

    QPointer<SyncManager> self(this);
    std::exception_ptr failure;
    try {
        for (const OfflineSession &session : sessions) {
            ++m_sessionIndex;
            m_screenshotsUploaded = session.uploadedCount();
            m_screenshotsTotal = session.screenshots.size();
            emit changed();
            co_await _syncSession(session);
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        logFailure("offline sync failed: ", failure);
    m_isSyncing = false;
    m_sessionIndex = 0;
    m_totalSessions = 0;
    emit changed();
}

QCoro::Task<> SyncManager::giveUp(OfflineSession &session) {
    session.status = OfflineSessionStatus::pendingSync;
    co_await m_store.upsert(session);
    emit changed();
}

QCoro::Task<> SyncManager::_syncSession(OfflineSession session) {
    QPointer<SyncManager> self(this);
    session.status = OfflineSessionStatus::syncing;
    co_await m_store.upsert(session);

    if (!session.serverTimeLogId) {
        const std::optional<QString> timeLogId = co_await _startServerSession(session.projectId);
        if (!self)
            co_return;
        if (!timeLogId) {
            co_await giveUp(session);
            co_return;
        }
        session.serverTimeLogId = timeLogId;
        co_await m_store.upsert(session);
    }
    const QString timeLogId = *session.serverTimeLogId;

    for (qsizetype i = 0; i < session.screenshots.size(); ++i) {
        OfflineScreenshot &shot = session.screenshots[i];
        if (shot.uploaded)
            continue;
        if (QFile::exists(shot.filePath)) {
            std::exception_ptr failure;
            try {
                // A named value: GCC 12 miscompiles a braced argument inside co_await.
                ScreenshotUpload upload;
                upload.activeApp = shot.activeApp;
                upload.capturedAt = shot.capturedAt;
                upload.file = shot.filePath;
                upload.timeLogId = timeLogId;
                upload.timezone = shot.timezone;
                co_await m_api.uploadScreenshot(std::move(upload));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (failure) {
                logFailure("offline screenshot upload failed: ", failure);
                co_await giveUp(session);
                co_return;
            }
        }
        // A file that is gone cannot be uploaded any more: it counts as done.
        session.screenshots[i].uploaded = true;
        co_await m_store.upsert(session);
        if (!self)
            co_return;
        m_screenshotsUploaded = session.uploadedCount();
        emit changed();
    }

    if (!session.activities.isEmpty() && !session.activitiesSynced) {
        std::exception_ptr failure;
        try {
            const std::vector<ActivitySample> samples(session.activities.cbegin(), session.activities.cend());
            co_await m_api.submitActivities(samples, timeLogId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            logFailure("offline activities submit failed: ", failure);
            co_await giveUp(session);
            co_return;
        }
        session.activitiesSynced = true;
        co_await m_store.upsert(session);
    }

    std::exception_ptr stopFailure;
    try {
        co_await m_api.stop();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    if (!self)
        co_return;
    // The work is on the server; a time log left open there must not keep the session here.
    if (stopFailure)
        logFailure("offline session stop failed: ", stopFailure);

    for (const OfflineScreenshot &shot : std::as_const(session.screenshots)) {
        if (QFile::exists(shot.filePath))
            QFile::remove(shot.filePath);
    }
    co_await m_store.remove(session.localId);
}

QCoro::Task<std::optional<QString>> SyncManager::_startServerSession(QString projectId) {
    std::exception_ptr failure;
    try {
        const TrackingStartModel started = co_await m_api.start(projectId);
        co_return timeLogIdOf(started);
    } catch (...) {
        failure = std::current_exception();
    }
    logFailure("offline session start failed: ", failure);
    if (!_isExistingTimerError(errorText(failure)))
        co_return std::nullopt;

    // A timer left running on the server (another device, an earlier attempt): stop it and start
    // again for this session.
    std::exception_ptr retryFailure;
    try {
        co_await m_api.stop();
        const TrackingStartModel started = co_await m_api.start(projectId);
        co_return timeLogIdOf(started);
    } catch (...) {
        retryFailure = std::current_exception();
    }
    logFailure("offline session start retry failed: ", retryFailure);
    co_return std::nullopt;
}

} // namespace velmora
