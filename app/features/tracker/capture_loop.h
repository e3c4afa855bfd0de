#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/models/user_profile_model.h"
#include "features/tracker/active_app_hint.h"
#include "services/active_app_service.h"
#include "services/input_monitor_service.h"
#include "services/offline_session.h"
#include "services/permission_service.h"
#include "services/screenshot_service.h"
#include "shared/clock.h"
#include "shared/date_time.h"
#include "shared/timers.h"
#include "velmora_app_export.h"

namespace velmora {

class LocalNotifications;
class Messenger;
class Outbox;
class StorageService;
class SyncManager;
class UserApi;

// The capture loop of a running session: a pass when a segment begins and one every screenshot
// interval after it. A pass closes the activity window into a sample, captures every display and
// hands both over to the sync manager for the session's time log; for a session recorded without
// a connection it adds them to that recording instead. The loop also keeps the interval the user's profile
// asks for, asks for input monitoring, and clears the screenshots folder of images nothing needs any more.
class VELMORA_APP_EXPORT CaptureLoop : public QObject {
    Q_OBJECT
public:
    // The session the passes record into. Its owner answers each time, so a pass always sees the
    // session as it is when the pass gets there.
    struct Session {
        // Whether the timer runs; a pass that finds it stopped records no images.
        std::function<bool()> isActive;
        // The server's time log that samples and images go to; without one nothing is sent.
        std::function<std::optional<QString>()> timeLogId;
        // The session recorded locally, when that is what runs; passes change it in place.
        std::function<std::optional<OfflineSession> &()> localRecording;
        // The project the session tracks, for the items kept when their upload fails.
        std::function<QString()> projectId;
        // The account signed in, which an item belongs to from its capture on (none: not known).
        std::function<std::optional<QString>()> account;
    };

    struct Dependencies {
        // Where the items of an online session go: it sends them.
        SyncManager &sender;
        UserApi &userApi;
        Messenger &messenger;
        LocalNotifications &notifications;
        // Where a local recording keeps what the passes make.
        Outbox &outbox;
        // Where the last interval the profile asked for is kept for later runs.
        StorageService &storage;
        const Clock &clock;
        const MonotonicClock &monotonic;
        Timers &timers;
        QString screenshotDirectory; // empty: the application's own screenshots folder
    };

    CaptureLoop(const Dependencies &dependencies, Session session, QObject *parent = nullptr);
    ~CaptureLoop() override;

    // Counts input from now on, runs a pass now and then one every interval.
    void start();
    // No more passes. The unfinished activity window becomes a last sample of the session, sent
    // or recorded like the others.
    void stop();
    bool isRunning() const { return m_timer != nullptr; }

    // The images captured for the current session, in capture order.
    const QStringList &screenshots() const { return m_screenshots; }
    // When the last pass that got images ran.
    std::optional<DateTime> lastScreenshotAt() const { return m_lastScreenshotAt; }
    // How long ago that was, on the monotonic clock.
    std::optional<std::chrono::microseconds> sinceLastScreenshot() const;
    // A new session: no images and no last capture yet.
    void forgetScreenshots();
    // The session ended: its images stay listed, the time of the last capture goes.
    void forgetLastScreenshotAt() { m_lastScreenshotAt.reset(); }

    // Preference key of the last interval a profile asked for, in seconds.
    static constexpr const char *intervalKey = "screenshot_interval_seconds";

    std::chrono::seconds interval() const { return m_interval; }
    // Takes the interval from the user's profile: 600 s divided by the screenshots per ten
    // minutes, else the interval in minutes. A failed read or no usable value keeps the last one.
    QCoro::Task<> refreshInterval();
    // The same from a profile read elsewhere (at start-up or sign-in), so that a session started
    // without a connection captures at the interval the employer set. It takes effect from the
    // next start of the loop.
    void takeInterval(const UserProfileModel::Data &profile);
    // Deletes the images in the screenshots folder that no local recording still has to upload.
    QCoro::Task<> purgeCache();

    // Whether a pass is under way (reading the active application, capturing, recording).
    bool isCapturing() const { return m_passesUnderWay > 0; }

    // Whether keyboard and mouse input reaches the loop now: the host streams counts and either
    // input monitoring is granted or input has already come.
    bool hearsInput() const { return m_inputMonitor.isListening() && (m_inputGranted || m_inputSeen); }

signals:
    // A pass added images to screenshots().
    void captured();
    // Keyboard or mouse input came while the loop runs.
    void inputSeen();

private:
    QCoro::Task<> _pass();
    // Takes the sample of the activity window that ends now.
    QCoro::Task<> _recordActivity(std::optional<QString> activeApp);
    QCoro::Task<> _ensureInputPermission();
    // Changes the local recording `localId` and stores it. When that recording ended while the
    // pass was running, the stored copy is changed instead, so its end is kept.
    QCoro::Task<> _updateLocalRecording(QString localId, std::function<void(OfflineSession &)> change);

    // The local recording's id, else the time log's: which session a pass records into.
    std::optional<QString> _sessionIdentity() const;
    // Takes the interval and keeps it for later runs.
    void _setInterval(std::chrono::seconds interval);
    QCoro::Task<> _storeInterval(std::chrono::seconds interval);
    DateTime now() const;

    SyncManager &m_sender;
    UserApi &m_userApi;
    Outbox &m_outbox;
    StorageService &m_storage;
    const Clock &m_clock;
    const MonotonicClock &m_monotonic;
    Timers &m_timers;
    Session m_session;

    ScreenshotService m_screenshotService;
    ActiveAppService m_activeAppService;
    InputMonitorService m_inputMonitor;
    PermissionService m_permissionService;
    ActiveAppHint m_activeAppHint;

    std::unique_ptr<PeriodicTimer> m_timer;
    int m_passesUnderWay = 0;
    std::optional<QString> m_lastActiveApp;
    std::chrono::seconds m_interval{600};
    QStringList m_screenshots;
    std::optional<DateTime> m_lastScreenshotAt;
    std::optional<std::chrono::microseconds> m_lastScreenshotReading;
    bool m_inputGranted = false;
    bool m_inputSeen = false;
};

} // namespace velmora
