// The whole road, as a person travels it: the real application with the real Linux host
// handlers, under the test session's X server, D-Bus session and keyring, against the real
// reference server in its own process on loopback. The sign-in is approved in a real (headless)
// browser on the server's page; what the server recorded is read from its employer report.

#include "components/custom_button.h"
#include "core/provider/app_providers.h"
#include "features/permission/permission_provider.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_provider.h"
#include "linux/input_monitor_channel_handler.h"
#include "linux/permission_channel_handler.h"
#include "linux/screenshot_channel_handler.h"
#include "linux/system_channel_handler.h"
#include "main.h"
#include "my_app.h"
#include "platform/messenger.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "platform/secure_store.h"
#include "services/offline_session_store.h"
#include "shared/clock.h"

#include "event_wait.h"
#include "log_capture.h"
#include "server_process.h"
#include "server_web_client.h"
#include "switchable_connectivity_monitor.h"
#include "wait.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#ifndef VELMORA_E2E_APPROVE_SCRIPT
#error "VELMORA_E2E_APPROVE_SCRIPT must name approve_device.py"
#endif
#ifndef VELMORA_E2E_PYTHON
#error "VELMORA_E2E_PYTHON must name a Python 3 interpreter"
#endif

using namespace velmora;
using namespace std::chrono_literals;

// Runs a helper that checks; a failure inside it ends the test function too.
#define E2E_CHECK(call)                                                                                      \
    do {                                                                                                     \
        call;                                                                                                \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

namespace {
constexpr int stepMs = 20000;    // one step of the road: a screen, an answer, a capture
constexpr int browserMs = 90000; // starting Chromium and approving on the page
constexpr int syncMs = 60000;    // the upload of a whole offline session
const QString project = QStringLiteral("Website redesign");
const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
} // namespace

// Stands in for the desktop's browser: the application's "open the verification page" lands here.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestEndToEnd : public QObject {
    Q_OBJECT

    LogCapture m_log;
    QTemporaryDir m_folders; // this run's configuration, data and cache folders
    QTemporaryDir m_serverData;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<ServerWebClient> m_report;
    // Like the velmora program's, it lives until the process ends: the application keeps it.
    Messenger &m_messenger = *new Messenger();
    BrowserStandIn m_browser;
    QPointer<SwitchableConnectivityMonitor> m_connectivity;
    std::optional<QCoro::Task<>> m_app;
    QString m_onlineTimeLogId;
    // Each part of the road starts where the one before ended, and only when it got there. A part
    // that cannot start fails, rather than skip: a skip would count as passed should the part
    // before it have stopped without a failure.
    bool m_roadSoFar = false;
    // Every page the navigator showed, in order, and the greeting of the sign-in success page
    // (which moves on by itself after a few seconds).
    QStringList m_routes;
    QString m_successGreeting;

    static ProviderList &providers() { return App::appProviders().providers(); }
    static TrackerProvider &tracker() { return providers().read<TrackerProvider>(); }
    static SyncManager &sync() { return providers().read<SyncManager>(); }
    static Navigator &navigator() { return *App::root()->navigator(); }
    static QString route() { return navigator().currentRouteName(); }

    // A widget of the page on screen, by object name.
    template <typename T = QWidget> static T *find(const QString &name) {
        QWidget *page = navigator().currentPage();
        return page ? page->findChild<T *>(name) : nullptr;
    }
    static bool shown(const QString &name) {
        QWidget *widget = find(name);
        return widget && widget->isVisible();
    }
    static QString accessibleName(const QString &name) {
        QWidget *widget = find(name);
        return widget ? widget->accessibleName() : QString();
    }
    // The check mark of a permission card ("screenCapture", "appUsage", ...).
    static bool grantedMarkShown(const QString &permission) {
        QWidget *card = find(QStringLiteral("permissionCard_") + permission);
        QWidget *mark = card ? card->findChild<QWidget *>(QStringLiteral("grantedMark")) : nullptr;
        return mark && mark->isVisible();
    }
    static QString text(const QString &name) {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    // A click where a person would click: in the middle of the visible control.
    static bool click(QWidget *widget) {
        if (!widget || !widget->isVisible())
            return false;
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        navigator().finishAnimations();
        return true;
    }
    static bool click(const QString &name) { return click(find(name)); }

    QString reportedStatus(const QString &timeLogId) {
        const std::optional<ReportedTimeLog> log = m_report->timeLog(timeLogId);
        return log ? log->status : m_report->lastError();
    }
    int reportedScreenshots(const QString &timeLogId) {
        const std::optional<ReportedTimeLog> log = m_report->timeLog(timeLogId);
        return log ? log->screenshots : -1;
    }
    qint64 reportedKeyboardStrokes(const QString &timeLogId) {
        const std::optional<ReportedTimeLogDetails> details = m_report->details(timeLogId);
        qint64 sum = 0;
        for (const ReportedActivity &activity : details ? details->activities : QList<ReportedActivity>())
            sum += activity.keyboardStrokes;
        return sum;
    }
    qint64 reportedMouseMovements(const QString &timeLogId) {
        const std::optional<ReportedTimeLogDetails> details = m_report->details(timeLogId);
        qint64 sum = 0;
        for (const ReportedActivity &activity : details ? details->activities : QList<ReportedActivity>())
            sum += activity.mouseMovements;
        return sum;
    }

    // Every screenshot the server stored for the time log is a PNG of the whole X screen.
    void verifyStoredScreenshots(const QString &timeLogId, int expected) {
        const std::optional<ReportedTimeLogDetails> details = m_report->details(timeLogId);
        QVERIFY2(details, qPrintable(m_report->lastError()));
        QCOMPARE(details->screenshotIds.size(), expected);
        const QSize screen = QGuiApplication::primaryScreen()->size();
        for (const QString &id : details->screenshotIds) {
            const std::optional<QByteArray> bytes = m_report->screenshot(id);
            QVERIFY2(bytes, qPrintable(m_report->lastError()));
            QVERIFY(bytes->startsWith(pngSignature));
            const QImage image = QImage::fromData(*bytes, "PNG");
            QVERIFY(!image.isNull());
            QCOMPARE(image.size(), screen);
        }
    }

    // Real input on the X server, the way a person's keyboard and mouse produce it.
    static void typeAndMove() {
        QCOMPARE(
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"),
                               QStringLiteral("shift"), QStringLiteral("shift"), QStringLiteral("shift")}),
            0);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove_relative"), QStringLiteral("--"),
                                    QStringLiteral("7"), QStringLiteral("5")}),
                 0);
    }

    // The tile of the open project list that shows `name`.
    static QWidget *projectTile(const QString &name) {
        for (QWidget *tile :
             navigator().currentPage()->findChildren<QWidget *>(QStringLiteral("_ProjectTile"))) {
            if (tile->isVisible() && tile->accessibleName() == name)
                return tile;
        }
        return nullptr;
    }

    void selectProject() {
        QVERIFY(click(QStringLiteral("projectBox")));
        E2E_TRY_VERIFY(projectTile(project), stepMs);
        QVERIFY(click(projectTile(project)));
        E2E_TRY_COMPARE(text(QStringLiteral("selectedProjectName")), project, stepMs);
    }

    void approveInBrowser(const QUrl &url, const QString &code) {
        nlohmann::json ask = nlohmann::json::object();
        ask["url"] = url.toString().toStdString();
        ask["code"] = code.toStdString();
        ask["username"] = "demo";
        ask["password"] = m_server->demoPassword().toStdString();
        QProcess browser;
        browser.setProcessChannelMode(QProcess::ForwardedChannels);
        browser.start(QStringLiteral(VELMORA_E2E_PYTHON), {QStringLiteral(VELMORA_E2E_APPROVE_SCRIPT)});
        QVERIFY2(browser.waitForStarted(stepMs), qPrintable(browser.errorString()));
        browser.write(QByteArray::fromStdString(ask.dump()));
        browser.closeWriteChannel();
        // The application keeps polling meanwhile.
        E2E_TRY_VERIFY(browser.state() == QProcess::NotRunning, browserMs);
        QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
        QCOMPARE(browser.exitCode(), 0);
    }

private slots:
    void initTestCase() {
        // Outside the test session it would use the desktop's own keyring and display: it fails
        // there rather than pass without having run.
        QVERIFY2(!qEnvironmentVariableIsEmpty("VELMORA_TEST_SESSION"),
                 "runs inside scripts/test-session only: it uses the session's keyring and X display");
        QVERIFY(m_folders.isValid() && m_serverData.isValid());
        // Folders of this run only, so an earlier run in the same session leaves nothing behind.
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = m_folders.filePath(QString::fromLatin1(variable));
            QVERIFY(QDir().mkpath(folder));
            qputenv(variable, QFile::encodeName(folder));
        }
        App::configureIdentity();
        // The keyring lives as long as the test session: no session of an earlier run.
        KeychainSecureStore secrets(QCoreApplication::applicationName());
        awaitTask(secrets.remove(QStringLiteral("access_token")));
        awaitTask(secrets.remove(QStringLiteral("refresh_token")));

        m_server = std::make_unique<ServerProcess>(m_serverData.path());
        const QString started = m_server->start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(!m_server->demoPassword().isEmpty());
        // 300 a ten minutes: one capture pass every 2 seconds.
        const QString setUser = m_server->runCommand({QStringLiteral("set-user"), QStringLiteral("demo"),
                                                      QStringLiteral("screenshotsPerTenMinutes=60")});
        QVERIFY2(setUser.isEmpty(), qPrintable(setUser));
        m_report = std::make_unique<ServerWebClient>(m_server->baseUrl(), QStringLiteral("demo"),
                                                     m_server->demoPassword());

        const QString configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        QVERIFY(QDir().mkpath(configDir));
        QFile settings(configDir + QStringLiteral("/velmora.conf"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            QStringLiteral("api_base_url=%1\nerror_reporting_dsn=\n").arg(m_server->baseUrl()).toUtf8());
        settings.close();

        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");

        // As the velmora program registers them.
        PermissionChannelHandler::registerWith(m_messenger);
        SystemChannelHandler::registerWith(m_messenger);
        ScreenshotChannelHandler::registerWith(m_messenger);
        m_messenger.setStreamHandler(QString::fromLatin1(InputMonitorChannelHandler::channelName),
                                     std::make_shared<InputMonitorChannelHandler>());

        AppOptions options;
        options.messenger = &m_messenger;
        options.connectivityMonitor = [this] {
            auto monitor = std::make_unique<SwitchableConnectivityMonitor>();
            m_connectivity = monitor.get();
            return std::unique_ptr<ConnectivityMonitor>(std::move(monitor));
        };
        m_app.emplace(App::main(options));
        E2E_TRY_VERIFY(App::root() != nullptr, stepMs);
        navigator().setTransitionDuration(0);
        connect(&navigator(), &Navigator::routesChanged, this, [this] {
            const QString shown = route();
            if (m_routes.isEmpty() || m_routes.last() != shown)
                m_routes.append(shown);
            if (shown == QLatin1String("/AuthSuccessScreen"))
                m_successGreeting = text(QStringLiteral("greetingLabel"));
        });
        QVERIFY(m_connectivity);
        m_roadSoFar = true;
    }

    // Sign-in on the server's page, the first-run screens, then one session on the server:
    // start, captures, pause, resume, end, submit; and what the server recorded of it.
    void signInAndTrackOnline() {
        if (!std::exchange(m_roadSoFar, false))
            QFAIL("not run: the part of the road before this one did not get through");
        E2E_TRY_COMPARE(route(), QStringLiteral("/AuthenticationScreen"), stepMs);
        QVERIFY(click(QStringLiteral("signInButton")));
        E2E_TRY_COMPARE(route(), QStringLiteral("/AuthConfirmationScreen"), stepMs);
        E2E_TRY_VERIFY(shown(QStringLiteral("userCodeBox")), stepMs);
        QCOMPARE(m_browser.opened.size(), 1);
        const QUrl page = m_browser.opened.first();
        const QString code = text(QStringLiteral("userCodeBox"));
        QCOMPARE(page.toString(QUrl::RemoveQuery), m_server->baseUrl() + QStringLiteral("/device"));
        QCOMPARE(QUrlQuery(page).queryItemValue(QStringLiteral("code")), code);

        E2E_CHECK(approveInBrowser(page, code));
        // The success page greets the user and moves on to the permissions by itself.
        E2E_TRY_COMPARE(route(), QStringLiteral("/PermissionRequestScreen"), stepMs);
        QCOMPARE(m_successGreeting, QStringLiteral("Welcome back, Demo User"));
        QCOMPARE(m_browser.opened.size(), 1); // approved once, opened once
        // The session went to the desktop's keyring, not to a stand-in in memory.
        QVERIFY(!App::appProviders().secureStore().isUsingMemory());

        // The permissions as the X server answers them.
        PermissionProvider &permissions = providers().read<PermissionProvider>();
        E2E_TRY_VERIFY(permissions.isGranted(AppPermission::screenCapture), stepMs);
        E2E_TRY_VERIFY(permissions.isGranted(AppPermission::appUsage), stepMs);
        E2E_TRY_VERIFY(grantedMarkShown(QStringLiteral("screenCapture")), stepMs);
        QVERIFY(grantedMarkShown(QStringLiteral("appUsage")));
        QCOMPARE(shown(QStringLiteral("permissionWarning")), !permissions.allRequiredGranted());
        // Continue leaves the screen whatever is still missing.
        QVERIFY(click(QStringLiteral("continueButton")));

        // The introduction, page by page, then the monitoring information.
        E2E_TRY_COMPARE(route(), QStringLiteral("/OnboardingScreen"), stepMs);
        for (int pageNumber = 1; pageNumber <= 3; ++pageNumber) {
            E2E_TRY_COMPARE(accessibleName(QStringLiteral("ProgressBars")),
                            QStringLiteral("Page %1 of 3").arg(pageNumber), stepMs);
            QVERIFY(click(QStringLiteral("nextButton")));
        }
        E2E_TRY_COMPARE(route(), QStringLiteral("/OnboardingSuccessScreen"), stepMs);
        QVERIFY(click(QStringLiteral("startTrackingButton")));
        E2E_TRY_COMPARE(route(), QStringLiteral("/MonitoringInfoScreen"), stepMs);
        QVERIFY(click(QStringLiteral("understandButton")));
        E2E_TRY_COMPARE(route(), QStringLiteral("/TrackerScreen"), stepMs);
        const QStringList firstRun{
            QStringLiteral("/AuthenticationScreen"), QStringLiteral("/AuthConfirmationScreen"),
            QStringLiteral("/AuthSuccessScreen"),    QStringLiteral("/PermissionRequestScreen"),
            QStringLiteral("/OnboardingScreen"),     QStringLiteral("/OnboardingSuccessScreen"),
            QStringLiteral("/MonitoringInfoScreen"), QStringLiteral("/TrackerScreen")};
        QCOMPARE(m_routes.mid(m_routes.indexOf(firstRun.first())), firstRun);

        // The demo account's projects, and the one the session is tracked on.
        TrackerProvider &t = tracker();
        E2E_TRY_VERIFY(t.projectsLoaded(), stepMs);
        QCOMPARE(int(t.projects().size()), 3);
        E2E_CHECK(selectProject());
        auto *start = find<CustomButton>(QStringLiteral("startTimer"));
        QVERIFY(start && start->isActive());

        QVERIFY(click(start));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::active), stepMs);
        QVERIFY(t.timeLogId());
        m_onlineTimeLogId = *t.timeLogId();
        QVERIFY(!t.offlineSession());
        E2E_TRY_COMPARE(reportedStatus(m_onlineTimeLogId), QStringLiteral("running"), stepMs);
        E2E_TRY_VERIFY(t.isScreenshotTimerRunning(), stepMs);
        QCOMPARE(t.screenshotInterval(), 10s); // from the profile: the shortest interval there is
        E2E_CHECK(typeAndMove());

        // Two capture passes at least (one image each: Xvfb has one screen), shown on the screen.
        E2E_TRY_VERIFY(t.screenshots().size() >= 2, stepMs);
        E2E_TRY_COMPARE(text(QStringLiteral("screenshotsValue")), QString::number(t.screenshots().size()),
                        stepMs);
        // The typing and the movement reach the server in the samples of the passes that follow.
        E2E_TRY_VERIFY(reportedKeyboardStrokes(m_onlineTimeLogId) >= 3, stepMs);
        E2E_TRY_VERIFY(reportedMouseMovements(m_onlineTimeLogId) >= 1, stepMs);

        QVERIFY(click(QStringLiteral("pauseTimer")));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::paused), stepMs);
        QCOMPARE(text(QStringLiteral("_StatusIndicator")), QStringLiteral("Paused · On break"));
        E2E_TRY_COMPARE(reportedStatus(m_onlineTimeLogId), QStringLiteral("paused"), stepMs);

        const qsizetype beforeResume = t.screenshots().size();
        QVERIFY(click(QStringLiteral("resumeTimer")));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::active), stepMs);
        E2E_TRY_COMPARE(reportedStatus(m_onlineTimeLogId), QStringLiteral("running"), stepMs);
        // A resume captures at once.
        E2E_TRY_VERIFY(t.screenshots().size() > beforeResume, stepMs);

        QVERIFY(click(QStringLiteral("_EndButton")));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::completed), stepMs);
        E2E_TRY_COMPARE(reportedStatus(m_onlineTimeLogId), QStringLiteral("stopped"), stepMs);
        QVERIFY(shown(QStringLiteral("_CompletedView")));
        const int captured = int(t.screenshots().size());
        // Every image captured in the session is stored, uploads still under way included.
        E2E_TRY_COMPARE(reportedScreenshots(m_onlineTimeLogId), captured, stepMs);
        E2E_CHECK(verifyStoredScreenshots(m_onlineTimeLogId, captured));
        const std::optional<ReportedTimeLog> ended = m_report->timeLog(m_onlineTimeLogId);
        QVERIFY2(ended, qPrintable(m_report->lastError()));
        QCOMPARE(ended->project, project);
        QVERIFY(ended->activitySamples >= 2); // one per capture pass

        QVERIFY(click(QStringLiteral("submitTimesheet")));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::idle), stepMs);
        E2E_TRY_COMPARE(reportedStatus(m_onlineTimeLogId), QStringLiteral("submitted"), stepMs);
        m_roadSoFar = true;
    }

    // The server is gone and the network with it: the session is recorded on this machine; when
    // both are back, the upload brings every image and sample to a time log of its own.
    void recordWithoutConnectionThenSync() {
        if (!std::exchange(m_roadSoFar, false))
            QFAIL("not run: the part of the road before this one did not get through");
        TrackerProvider &t = tracker();
        QCOMPARE(toString(t.status()), toString(TimerStatus::idle));
        const quint16 port = m_server->port();
        m_server->kill();
        OfflineSessionStore store(App::appProviders().storage(), Clock::system());

        // The machine still has its network but the server does not answer: the session is
        // recorded on this machine all the same, and the screen says so.
        QVERIFY(click(QStringLiteral("startTimer")));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::active), stepMs);
        QVERIFY(!t.timeLogId());
        QVERIFY(t.offlineSession());
        E2E_TRY_VERIFY(shown(QStringLiteral("localRecordingBanner")), stepMs);
        // Then the network goes as well.
        m_connectivity->setConnected(false);
        const QString localId = t.offlineSession()->localId;
        // The interval is the last one the profile gave.
        E2E_TRY_VERIFY(t.screenshots().size() >= 2, stepMs);
        QVERIFY(click(QStringLiteral("_EndButton")));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::completed), stepMs);

        // Kept on this machine: the session, its images on disk, its samples.
        E2E_TRY_VERIFY(store.pending().size() == 1, stepMs);
        const OfflineSession recorded = store.pending().first();
        QCOMPARE(recorded.localId, localId);
        QCOMPARE(recorded.projectName.value_or(QString()), project);
        QVERIFY(recorded.endedAt);
        QStringList files;
        for (const OfflineScreenshot &shot : recorded.screenshots) {
            QVERIFY2(QFile::exists(shot.filePath), qPrintable(shot.filePath));
            files.append(shot.filePath);
        }
        QCOMPARE(files, t.screenshots());
        const int samples = int(recorded.activities.size());
        QVERIFY(samples >= 2);

        // The server comes back on its address with its data; then the network.
        const QString restarted = m_server->start(port);
        QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
        QCOMPARE(m_server->port(), port);
        const std::optional<QList<ReportedTimeLog>> before = m_report->timeLogs();
        QVERIFY2(before, qPrintable(m_report->lastError()));
        QCOMPARE(before->size(), 1);
        // Nothing goes up before the network is back, though the server answers again.
        QVERIFY(staysAway([this] {
            const std::optional<QList<ReportedTimeLog>> now = m_report->timeLogs();
            return !now || now->size() != 1;
        }));
        m_connectivity->setConnected(true);

        E2E_TRY_VERIFY(store.loadAll().isEmpty() && !sync().isSyncing(), syncMs);
        for (const QString &file : files)
            QVERIFY2(!QFile::exists(file), qPrintable(file + QStringLiteral(" was not deleted")));

        const std::optional<QList<ReportedTimeLog>> logs = m_report->timeLogs();
        QVERIFY2(logs, qPrintable(m_report->lastError()));
        QCOMPARE(logs->size(), 2);
        const ReportedTimeLog uploaded = logs->first().id == m_onlineTimeLogId ? logs->last() : logs->first();
        QVERIFY(uploaded.id != m_onlineTimeLogId);
        QCOMPARE(uploaded.project, project);
        QCOMPARE(uploaded.status, QStringLiteral("stopped"));
        QCOMPARE(uploaded.screenshots, int(files.size()));
        QCOMPARE(uploaded.activitySamples, samples);
        E2E_CHECK(verifyStoredScreenshots(uploaded.id, int(files.size())));

        QVERIFY(click(QStringLiteral("submitTimesheet")));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::idle), stepMs);
        m_roadSoFar = true;
    }

    // The server still runs a timer (started elsewhere): a start shows the unended-session
    // banner, and "Resume" carries on with that very time log.
    void resumeTheServersRunningTimer() {
        if (!std::exchange(m_roadSoFar, false))
            QFAIL("not run: the part of the road before this one did not get through");
        TrackerProvider &t = tracker();
        QCOMPARE(toString(t.status()), toString(TimerStatus::idle));

        const std::optional<nlohmann::ordered_json> projects =
            m_report->api("GET", QStringLiteral("/api/v1/me/projects"));
        QVERIFY2(projects, qPrintable(m_report->lastError()));
        std::string projectId;
        for (const auto &item : (*projects)["projects"]) {
            if (item["name"] == "Mobile app")
                projectId = item["id"].get<std::string>();
        }
        QVERIFY(!projectId.empty());
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["projectId"] = projectId;
        const std::optional<nlohmann::ordered_json> started =
            m_report->api("POST", QStringLiteral("/api/v1/me/tracking/start"), body);
        QVERIFY2(started, qPrintable(m_report->lastError()));
        const QString runningId = QString::fromStdString((*started)["timeLog"]["id"].get<std::string>());

        QVERIFY(click(QStringLiteral("startTimer")));
        E2E_TRY_VERIFY(t.hasUnendedSession(), stepMs);
        QCOMPARE(t.unendedTimeLogId().value_or(QString()), runningId);
        QCOMPARE(toString(t.status()), toString(TimerStatus::idle));
        E2E_TRY_VERIFY(shown(QStringLiteral("_UnendedSessionBanner")), stepMs);

        QVERIFY(click(QStringLiteral("resumeUnended")));
        E2E_TRY_COMPARE(toString(t.status()), toString(TimerStatus::active), stepMs);
        QVERIFY(!shown(QStringLiteral("_UnendedSessionBanner")));
        QCOMPARE(t.timeLogId().value_or(QString()), runningId);
        // The captures of the resumed session go to that time log.
        E2E_TRY_VERIFY(reportedScreenshots(runningId) >= 1, stepMs);
        QCOMPARE(reportedStatus(runningId), QStringLiteral("running"));

        QVERIFY(click(QStringLiteral("_EndButton")));
        E2E_TRY_COMPARE(reportedStatus(runningId), QStringLiteral("stopped"), stepMs);
        const int captured = int(t.screenshots().size());
        E2E_TRY_COMPARE(reportedScreenshots(runningId), captured, stepMs);
        QVERIFY(click(QStringLiteral("submitTimesheet")));
        E2E_TRY_COMPARE(reportedStatus(runningId), QStringLiteral("submitted"), stepMs);
    }

    void cleanupTestCase() {
        if (!m_app)
            return;
        // No secret ever reached the log.
        const std::optional<QString> token =
            awaitTask(App::appProviders().secureStore().read(QStringLiteral("access_token")));
        QVERIFY(token && !token->isEmpty());
        const QString log = m_log.all();
        QVERIFY(!log.contains(*token));
        QVERIFY(!log.contains(m_server->demoPassword()));
        QVERIFY(!log.contains(QStringLiteral("Bearer ")));
        awaitTask(std::move(*m_app));
        m_server->kill();
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
