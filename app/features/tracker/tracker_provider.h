#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/models/project_model.h"
#include "features/sync/lifecycle_calls.h"
#include "features/tracker/capture_loop.h"
#include "features/tracker/idle_watch.h"
#include "features/tracker/pause_settings.h"
#include "features/tracker/project_list.h"
#include "features/tracker/tracker_format.h"
#include "features/tracker/unended_sessions.h"
#include "services/offline_session.h"
#include "services/offline_session_store.h"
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
class MachineStateWatch;
class Outbox;
class Messenger;
class SleepDelay;
class ProjectApi;
class ServerReachability;
class StorageService;
class SyncManager;
class TrackingApi;
class UserApi;
class UserLocalStorageService;

enum class TimerStatus { idle, active, paused, completed };

// "TimerStatus.idle" and so on.
VELMORA_APP_EXPORT QString toString(TimerStatus status);

// Why a session was paused without the user asking: time asleep, locked or away is not work.
enum class PauseReason { asleep, locked, away };

struct AutoPause {
    PauseReason reason = PauseReason::away;
    // When the time that is not work began (for being away: the last input).
    DateTime since;
};

// The one tracking session of the run: its timer, the server's time log and the switch to local
// recording without a connection. The capture loop, the project list and a timer the server still
// runs from an earlier session are parts of their own that it is made of. It sends nothing itself:
// its timer calls and the capture loop's items are handed to the sync manager, which delivers
// all tracked work. Screens and the tray only read it and call its operations; every change is
// announced through changed(). Failures of the calls it makes are caught and logged, never passed
// to the screens.
class VELMORA_APP_EXPORT TrackerProvider : public BaseNotifier {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    struct Dependencies {
        ProjectApi *projectApi = nullptr;
        TrackingApi *trackingApi = nullptr;
        UserApi *userApi = nullptr;
        // The sender of all tracked work.
        SyncManager *syncManager = nullptr;
        // Where the work not yet on the server waits; the sync manager's own.
        Outbox *outbox = nullptr;
        ConnectivityService *connectivity = nullptr;
        Messenger *messenger = nullptr;
        LocalNotifications *notifications = nullptr;
        StorageService *storage = nullptr;
        // The wall clock, for timestamps; durations come from `monotonic`.
        const Clock *clock = nullptr;
        const MonotonicClock *monotonic = nullptr;
        Timers *timers = nullptr;
        QString screenshotDirectory; // empty: the application's own screenshots folder
        // The API client's word on the sign-in; optional. When the server refuses it for good, the
        // tracker says the user must sign in again.
        ServerReachability *reachability = nullptr;
        // Sleep and screen lock; optional. Without it only being away pauses a session.
        MachineStateWatch *machine = nullptr;
        // The sign-in; optional. Work is recorded under the account signed in when it is made
        // and delivered only while that account is signed in. Without it no account is noted.
        const UserLocalStorageService *signIn = nullptr;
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
    const QStringList &screenshots() const { return m_capture.screenshots(); }
    std::optional<DateTime> lastScreenshotAt() const { return m_capture.lastScreenshotAt(); }
    std::chrono::seconds screenshotInterval() const { return m_capture.interval(); }
    // A profile read elsewhere (at start-up, at sign-in): its screenshot interval is the one the
    // next session captures at, also one started without a connection.
    void takeProfile(const UserProfileModel &profile);
    bool isTickerRunning() const { return m_ticker != nullptr; }
    bool isScreenshotTimerRunning() const { return m_capture.isRunning(); }
    bool isStarting() const { return m_isStarting; }
    // Why the session is paused, when it was paused on the user's behalf.
    const std::optional<AutoPause> &autoPause() const { return m_autoPause; }
    // "Paused while your computer was asleep" and the like, for the screen and the notification.
    static QString pauseExplanation(const AutoPause &pause);
    // Lock and idle choices; changes apply at once.
    PauseSettings &pauseSettings() { return m_pauseSettings; }
    bool isWatchingForIdle() const { return m_idle.isWatching(); }
    // Pause, resume, stop and submit calls waiting for the server to answer.
    qsizetype pendingLifecycleCalls() const;
    // Captured items on their way to the server.
    qsizetype pendingUploads() const;
    // A capture pass is under way.
    bool isCapturing() const { return m_capture.isCapturing(); }
    // maybeSyncOffline() is under way.
    bool isCatchingUp() const;
    // Whether a later try to deliver kept work is scheduled.
    bool isDeliveryRetryScheduled() const;
    // The server refuses the sign-in and it cannot be renewed: work is kept on this computer
    // until the user signs in again.
    bool needsSignIn() const { return m_needsSignIn; }
    // The user signed in (again): what waited for it goes up now.
    void noteSignedIn();
    // The process is about to end: uploads under way or queued are stored for the next start.
    void storeUnsent();
    // Recordings of the account signed in that the server does not have in full yet: sessions
    // recorded here, items kept for a time log, and the items still on their way.
    qsizetype unsentRecordings() const;
    // Recordings kept here for other accounts, which only their own sign-in sends.
    qsizetype otherAccountsRecordings() const;
    // Removes those recordings for good, with their images and timer calls: for an account that
    // will not sign in here again.
    QCoro::Task<> discardOtherAccountsWork();
    // Screenshots and activity batches the server refused too often, kept on this computer with
    // the reason: how many, and the latest reason.
    struct SetAsideWork {
        qsizetype items = 0;
        QString lastReason;
    };
    SetAsideWork setAsideWork() const;

    // Unended-session state.
    bool hasUnendedSession() const { return m_unended.isReported(); }
    std::optional<QString> unendedTimeLogId() const { return m_unended.timeLogId(); }
    bool isResolvingUnended() const { return m_unended.isResolving(); }

    // Project state.
    const std::vector<Project> &projects() const { return m_projectList.projects(); }
    const std::optional<Project> &selectedProject() const { return m_projectList.selected(); }
    QString searchQuery() const { return m_projectList.searchQuery(); }
    bool isLoadingProjects() const { return m_projectList.isLoading(); }
    std::optional<QString> projectsError() const { return m_projectList.error(); }
    bool projectsLoaded() const { return m_projectList.isLoaded(); }
    bool hasProjects() const { return !m_projectList.projects().empty(); }
    std::vector<Project> filteredProjects() const { return m_projectList.filtered(); }

    // Derived values.
    Duration elapsed() const;
    Duration displayedTodayTotal() const;
    QString formattedTodayTotal() const;
    QString formattedElapsed() const;
    std::optional<QString> formattedStartedAt() const;
    std::optional<QString> formattedLastScreenshot() const;
    QString formattedLastSessionTotal() const;
    std::optional<QString> latestScreenshot() const;

    // "3h 07m", "00:04:09", "Started at 9:05 AM", "59 sec ago" (see tracker_format.h).
    static QString formatHoursMinutes(Duration duration) { return velmora::formatHoursMinutes(duration); }
    static QString formatClock(Duration duration) { return velmora::formatClock(duration); }
    static QString formatStartedAt(const DateTime &startedAt) { return velmora::formatStartedAt(startedAt); }
    static QString formatAgo(Duration since) { return velmora::formatAgo(since); }

    // The id of the timer the server still has running, from the text of its refusal: the first
    // 8-4-4-4-12 hexadecimal id, or "unknown"; none when the refusal is about something else.
    static std::optional<QString> _runningTimerIdFromError(const QString &errorText) {
        return UnendedSessions::runningTimerIdFromError(errorText);
    }

    // Timer operations; each does nothing in a state it does not apply to.
    QCoro::Task<> start();
    QCoro::Task<> pause();
    // Pauses an active session on the user's behalf, says why on the screen and in a desktop
    // notification; nothing resumes it but the user.
    QCoro::Task<> pauseFor(PauseReason reason, DateTime since);
    QCoro::Task<> resume();
    QCoro::Task<> end();
    QCoro::Task<> submitTimesheet();
    void resumeFromCompleted();
    // Has the sync manager send what waits for the server now (see SyncManager::deliver()).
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
    QCoro::Task<> _continueUnended(UnendedSessions::Continuation continuation);
    QCoro::Task<> _finishLocalRecording(Duration tracked);
    // A session recorded on this computer begins now, `tracked` into the timer's count.
    OfflineSession _newLocalRecording(const Project &project, Duration tracked);
    // Hands over a timer call of the running time log, or, for a local recording, tries it once.
    // `withTime`: see SyncManager::sendCall.
    QCoro::Task<> _sendLifecycle(LifecycleCall call, bool withTime = false);
    // `beforeSleep`: the pause's call names its time, as it may reach the server after the night.
    QCoro::Task<> _pause(bool beforeSleep);
    // Every change of the timer's state goes through here: the sender must know whether a timer
    // runs.
    void _setStatus(TimerStatus status);

    // The timer runs: a session begun at `startedAt` with `tracked` time before the segment that
    // begins now.
    void _setRunning(DateTime startedAt, Duration tracked);
    // While the timer runs (a pause or an end that came first wins): tells the tracking service,
    // starts the ticker and the capture loop and, unless told not to, stores the snapshot.
    void beginSegment(bool saveSnapshot = true);
    // The ticker and the capture loop stop; the segment's time joins baseElapsed, which is
    // returned.
    Duration endSegment();
    void _onTick();
    void _persistSession();
    void _clearLiveSession();
    // The pause goes out before `delay` is let go, so before the machine sleeps.
    QCoro::Task<> _pauseBeforeSleep(std::shared_ptr<SleepDelay> delay);
    void _onWake();
    QCoro::Task<> _tellPaused(QString explanation);

    DateTime now() const;
    // The user id signed in now, when known.
    std::optional<QString> _account() const;

    TrackingApi &m_trackingApi;
    SyncManager &m_sender;
    ConnectivityService &m_connectivity;
    const Clock &m_clock;
    const MonotonicClock &m_monotonic;
    Timers &m_timers;
    LocalNotifications &m_notifications;
    const UserLocalStorageService *m_signIn = nullptr;

    TrackingServiceController m_trackingServiceController;
    SessionStorageService m_sessionStorage;
    Outbox &m_outbox;

    TimerStatus m_status = TimerStatus::idle;
    std::optional<DateTime> m_startedAt;
    Duration m_baseElapsed{0};
    std::optional<DateTime> m_segmentStart;
    // The monotonic reading the segment began at: what the segment's length is measured from.
    std::optional<Duration> m_segmentReading;
    Duration m_todayTotal{0};
    Duration m_lastSessionTotal{0};
    std::optional<DateTime> m_lastSessionStartedAt;
    std::optional<QString> m_timeLogId;
    std::optional<OfflineSession> m_offlineSession;
    // Where in the timer's count the local recording began (a continued session goes on counting).
    Duration m_localRecordingBase{0};
    std::unique_ptr<PeriodicTimer> m_ticker;
    bool m_isStarting = false;
    std::optional<AutoPause> m_autoPause;
    // Paused before a sleep: the notification waits for the wake.
    bool m_tellOnWake = false;
    bool m_needsSignIn = false;

    CaptureLoop m_capture;
    ProjectList m_projectList;
    UnendedSessions m_unended;
    PauseSettings m_pauseSettings;
    IdleWatch m_idle;
};

} // namespace velmora
