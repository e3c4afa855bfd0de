#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/models/project_model.h"
#include "services/active_app_service.h"
#include "services/input_monitor_service.h"
#include "services/offline_session.h"
#include "services/offline_session_store.h"
#include "services/permission_service.h"
#include "services/project_cache_service.h"
#include "services/screenshot_service.h"
#include "services/session_storage_service.h"
#include "services/tracking_service_controller.h"
#include "shared/base_notifier.h"
#include "shared/clock.h"
#include "shared/date_time.h"
#include "shared/timers.h"
#include "velmora_app_export.h"

namespace velmora {

class ConnectivityService;
class LocalNotifications;
class Messenger;
class ProjectApi;
class StorageService;
class SyncManager;
class TrackingApi;
class UserApi;

enum class TimerStatus { idle, active, paused, completed };

// "TimerStatus.idle" and so on.
VELMORA_APP_EXPORT QString toString(TimerStatus status);

// The one tracking session of the run: its timer, the server's time log, the capture loop, the
// switch to local recording without a connection, and the project list the user picks from.
// Screens and the tray only read it and call its operations; every change is announced through
// changed(). Failures of the calls it makes are caught and logged, never passed to the screens.
class VELMORA_APP_EXPORT TrackerProvider : public BaseNotifier {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    struct Dependencies {
        ProjectApi *projectApi = nullptr;
        TrackingApi *trackingApi = nullptr;
        UserApi *userApi = nullptr;
        SyncManager *syncManager = nullptr;
        ConnectivityService *connectivity = nullptr;
        Messenger *messenger = nullptr;
        LocalNotifications *notifications = nullptr;
        StorageService *storage = nullptr;
        const Clock *clock = nullptr;
        Timers *timers = nullptr;
        QString screenshotDirectory; // empty: the application's own screenshots folder
    };

    explicit TrackerProvider(const Dependencies &dependencies, QObject *parent = nullptr);
    ~TrackerProvider() override;

    // Timer state.
    TimerStatus status() const { return m_status; }
    std::optional<DateTime> startedAt() const { return m_startedAt; }
    Duration baseElapsed() const { return m_baseElapsed; }
    std::optional<DateTime> segmentStart() const { return m_segmentStart; }
    Duration todayTotal() const { return m_todayTotal; }
    Duration lastSessionTotal() const { return m_lastSessionTotal; }
    std::optional<DateTime> lastSessionStartedAt() const { return m_lastSessionStartedAt; }
    std::optional<QString> timeLogId() const { return m_timeLogId; }
    const std::optional<OfflineSession> &offlineSession() const { return m_offlineSession; }
    const QStringList &screenshots() const { return m_screenshots; }
    std::optional<DateTime> lastScreenshotAt() const { return m_lastScreenshotAt; }
    std::chrono::seconds screenshotInterval() const { return m_screenshotInterval; }
    bool isTickerRunning() const { return m_ticker != nullptr; }
    bool isScreenshotTimerRunning() const { return m_screenshotTimer != nullptr; }
    bool isStarting() const { return m_isStarting; }

    // Unended-session state.
    bool hasUnendedSession() const { return m_hasUnendedSession; }
    std::optional<QString> unendedTimeLogId() const { return m_unendedTimeLogId; }
    bool isResolvingUnended() const { return m_isResolvingUnended; }

    // Project state.
    const std::vector<Project> &projects() const { return m_projects; }
    const std::optional<Project> &selectedProject() const { return m_selectedProject; }
    QString searchQuery() const { return m_searchQuery; }
    bool isLoadingProjects() const { return m_isLoadingProjects; }
    std::optional<QString> projectsError() const { return m_projectsError; }
    bool projectsLoaded() const { return m_projectsLoaded; }
    bool hasProjects() const { return !m_projects.empty(); }
    std::vector<Project> filteredProjects() const;

    // Derived values.
    Duration elapsed() const;
    Duration displayedTodayTotal() const;
    QString formattedTodayTotal() const;
    QString formattedElapsed() const;
    std::optional<QString> formattedStartedAt() const;
    std::optional<QString> formattedLastScreenshot() const;
    QString formattedLastSessionTotal() const;
    std::optional<QString> latestScreenshot() const;

    // "3h 07m", "00:04:09", "Started at 9:05 AM", "59 sec ago".
    static QString formatHoursMinutes(Duration duration);
    static QString formatClock(Duration duration);
    static QString formatStartedAt(const DateTime &startedAt);
    static QString formatAgo(Duration since);

    // The id of the timer the server still has running, from the text of its refusal: the first
    // 8-4-4-4-12 hexadecimal id, or "unknown"; none when the refusal is about something else.
    static std::optional<QString> _runningTimerIdFromError(const QString &errorText);

    // Timer operations; each does nothing in a state it does not apply to.
    QCoro::Task<> start();
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    QCoro::Task<> end();
    QCoro::Task<> submitTimesheet();
    void resumeFromCompleted();
    QCoro::Task<> maybeSyncOffline();

    // A timer the server still runs from an earlier session.
    QCoro::Task<> resumeUnendedSession();
    QCoro::Task<> endUnendedSessionAndStartNew();
    void dismissUnendedSession();

    // Projects.
    QCoro::Task<> fetchProjects();
    void searchProjects(const QString &query);
    void selectProject(std::optional<Project> project);

private:
    QCoro::Task<> _startOnline(Project project);
    QCoro::Task<> _startOffline(Project project);
    void _startTicker();
    void _onTick();
    void _stopTimers();
    void _persistSession();
    void _clearLiveSession();

    void _startScreenshotTimer();
    QCoro::Task<> _captureNow();
    QCoro::Task<> _captureActivity(std::optional<QString> activeApp);
    QCoro::Task<> _uploadScreenshot(QString file, DateTime capturedAt, std::optional<QString> activeApp);
    QCoro::Task<> _ensureInputPermission();
    QCoro::Task<> _refreshScreenshotInterval();
    QCoro::Task<> _purgeScreenshotCache();
    // Changes the locally recorded session `localId` and stores it. When the session ended while
    // a capture pass was running, the stored copy is changed instead, so its end is kept.
    QCoro::Task<> _updateOfflineSession(QString localId, std::function<void(OfflineSession &)> change);

    DateTime now() const;

    ProjectApi &m_projectApi;
    TrackingApi &m_trackingApi;
    UserApi &m_userApi;
    SyncManager &m_syncManager;
    ConnectivityService &m_connectivity;
    const Clock &m_clock;
    Timers &m_timers;

    ScreenshotService m_screenshotService;
    ActiveAppService m_activeAppService;
    TrackingServiceController m_trackingServiceController;
    SessionStorageService m_sessionStorage;
    ProjectCacheService m_projectCache;
    OfflineSessionStore m_offlineStore;
    InputMonitorService m_inputMonitor;
    PermissionService m_permissionService;

    TimerStatus m_status = TimerStatus::idle;
    std::optional<DateTime> m_startedAt;
    Duration m_baseElapsed{0};
    std::optional<DateTime> m_segmentStart;
    Duration m_todayTotal{0};
    Duration m_lastSessionTotal{0};
    std::optional<DateTime> m_lastSessionStartedAt;
    std::optional<QString> m_timeLogId;
    std::optional<OfflineSession> m_offlineSession;
    QStringList m_screenshots;
    std::optional<DateTime> m_lastScreenshotAt;
    std::chrono::seconds m_screenshotInterval{600};
    std::unique_ptr<PeriodicTimer> m_ticker;
    std::unique_ptr<PeriodicTimer> m_screenshotTimer;
    bool m_isStarting = false;

    bool m_hasUnendedSession = false;
    std::optional<QString> m_unendedTimeLogId;
    bool m_isResolvingUnended = false;

    std::vector<Project> m_projects;
    std::optional<Project> m_selectedProject;
    QString m_searchQuery;
    bool m_isLoadingProjects = false;
    std::optional<QString> m_projectsError;
    bool m_projectsLoaded = false;
};

} // namespace velmora
