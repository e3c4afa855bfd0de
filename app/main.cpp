#include "main.h"

#include "build_info.h"
#include "core/provider/app_providers.h"
#include "features/authentication/authentication_provider.h"
#include "features/tracker/tracker_provider.h"
#include "my_app.h"
#include "platform/app_settings.h"
#include "platform/error_reporter.h"
#include "platform/local_notifications.h"
#include "platform/messenger.h"
#include "platform/tray_presence.h"
#include "platform/window_manager.h"
#include "services/autostart_service.h"
#include "services/connectivity_service.h"
#include "services/menu_bar_service.h"
#include "services/service_locator.h"
#include "services/storage_service.h"
#include "shared/async.h"
#include "shared/logging.h"
#include "shared/page_scroll.h"
#include "shared/stack_trace.h"
#include "shared/text_styles.h"
#include "shared/translations.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <stdexcept>

namespace velmora {
namespace {
// The application's process-wide start-up state.
struct Runtime {
    AppOptions options;
    AppSettings settings = AppSettings::builtIn();
    // The one error-reporting client; the application runs inside its guard.
    ErrorReporter reporter;
    QPointer<QWidget> window;
    QPointer<MyApp> root;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<AppProviders> providers;
};

Runtime &runtime() {
    static Runtime *state = new Runtime(); // lives until the process ends
    return *state;
}

ErrorReporter &reporter() {
    return runtime().reporter;
}

constexpr QSize firstWindowSize(360, 600);

QCoro::Task<> bringBack(WindowManager &windows) {
    co_await windows.show();
    co_await windows.focus();
}
} // namespace

void App::configureIdentity() {
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QLatin1String(applicationName));
    QCoreApplication::setApplicationVersion(QLatin1String(build::version));
    QGuiApplication::setApplicationDisplayName(QLatin1String(displayName));
    // Ties the windows to the launcher entry (the icon, and the application id on Wayland).
    QGuiApplication::setDesktopFileName(QLatin1String(applicationName));
}

QCoro::Task<> App::main(const AppOptions &options) {
    Runtime &rt = runtime();
    rt.options = options;
    installLogPattern();
    installTranslations();
    rt.settings =
        AppSettings::load(options.settingsPath.isEmpty() ? AppSettings::defaultPath() : options.settingsPath);
    ErrorReporterOptions reporting;
    reporting.dsn = rt.settings.errorReportingDsn;
    reporting.tracesSampleRate = 1.0;
    reporting.environment = QStringLiteral("production");
    rt.reporter.init(reporting);
    co_await rt.reporter.runGuarded([]() -> QCoro::Task<> {
        // Reports a previous run could not send go out once the application is up.
        co_await _startApp();
        co_await reporter().flushOutbox();
    });
}

QCoro::Task<> App::_startApp() {
    Runtime &rt = runtime();
    // 1. The binding to the host: the messenger and the window the UI lives in.
    if (!rt.options.messenger)
        throw std::logic_error("the application was started without a messenger");
    rt.window = new QWidget();
    rt.window->setObjectName(QStringLiteral("AppWindow"));
    rt.window->setWindowTitle(QLatin1String(MyApp::title));
    rt.window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(rt.window);
    layout->setContentsMargins(0, 0, 0, 0);
    rt.windowManager = rt.options.windowManager ? rt.options.windowManager(rt.window)
                                                : std::make_unique<QtWindowManager>(rt.window);

    // The screens' font families, before the first text is laid out.
    installFontFamilies();

    // Everything else is composed here, made on first use.
    AppProviders::Config composition;
    composition.messenger = rt.options.messenger;
    composition.windowManager = rt.windowManager.get();
    composition.reporter = &rt.reporter;
    composition.registry = &locator();
    composition.apiBaseUrl = rt.settings.apiBaseUrl;
    composition.dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    composition.secureStoreService = QCoreApplication::applicationName();
    composition.connectivityMonitor = rt.options.connectivityMonitor;
    rt.providers = std::make_unique<AppProviders>(std::move(composition));

    // 2. Toolkit errors are reported, then passed on to the handler installed before.
    rt.reporter.installMessageHook();

    // 3.
    co_await _guard(QStringLiteral("storage init"), [] { return appProviders().storage().init(); });

    // 4.
    co_await _guard(QStringLiteral("window init"), []() -> QCoro::Task<> {
        WindowManager &wm = windowManager();
        co_await wm.ensureInitialized();
        WindowOptions options;
        options.size = firstWindowSize;
        options.minimumSize = firstWindowSize;
        options.maximumSize = firstWindowSize;
        options.center = true;
        options.backgroundColor = MyApp::pageColour;
        options.skipTaskbar = false;
        co_await wm.waitUntilReadyToShow(options);
        co_await wm.setResizable(true);
        co_await wm.setMaximizable(false);
        auto *qtWindows = dynamic_cast<QtWindowManager *>(&wm);
        if (runtime().options.startInTray && qtWindows && appProviders().trayPresence().available()) {
            qtWindows->showInBackground();
            co_return;
        }
        co_await wm.show();
        co_await wm.focus();
    });

    // 5. Synchronous inside, so the registry is complete before the providers read it.
    co_await _guard(QStringLiteral("locator setup"), []() -> QCoro::Task<> {
        appProviders().setupLocator();
        co_return;
    });

    // 6.
    ProviderList &providers = rt.providers->providers();

    // 7.
    rt.root = new MyApp(providers, rt.window);
    // The tray item follows the tracker from the first frame on.
    rt.root->addPostFrameCallback([] {
        AppProviders &app = appProviders();
        TrackerProvider &tracker = app.providers().read<TrackerProvider>();
        app.menuBar().attach(tracker);
        // Uploads under way when the process ends (quit, SIGTERM, the session's end) are stored
        // for the next start; the last flush on the way out writes them.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &tracker, &TrackerProvider::storeUnsent);
    });
    // A screen shorter than the page scrolls it rather than cutting it off.
    rt.window->layout()->addWidget(makePageScrollArea(rt.root, rt.window));
    rt.window->setPalette(MyApp::themePalette());

    _watchTray();
}

void App::_watchTray() {
    Runtime &rt = runtime();
    AppProviders &app = appProviders();
    TrayPresence &tray = app.trayPresence();
    auto sessionRunning = [] {
        const TimerStatus status = appProviders().providers().read<TrackerProvider>().status();
        return status == TimerStatus::active || status == TimerStatus::paused;
    };
    new WindowCloseGuard(*rt.window, tray, sessionRunning, rt.window);
    // A window kept in the tray comes back when the tray goes away.
    QObject::connect(&tray, &TrayPresence::availabilityChanged, rt.window, [](bool available) {
        auto *qtWindows = dynamic_cast<QtWindowManager *>(&windowManager());
        if (!available && qtWindows && !qtWindows->isOnScreen()) {
            spawn(bringBack(*qtWindows));
        }
    });
    // The first completed sign-in turns starting at login on.
    AuthenticationProvider &auth = app.providers().read<AuthenticationProvider>();
    QObject::connect(&auth, &AuthenticationProvider::changed, rt.window, [&auth] {
        if (auth.user())
            spawn(appProviders().autostart().onSignedIn());
    });
}

QCoro::Task<> App::_guard(const QString &name, std::function<QCoro::Task<>()> step) {
    std::exception_ptr failure;
    try {
        co_await step();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString trace = currentStackTrace();
    qWarning().noquote() << QStringLiteral("startup step \"%1\" failed: %2\n%3")
                                .arg(name, ErrorReporter::describe(failure).second, trace);
    co_await reporter().captureException(failure, trace);
}

bool App::flushPendingWrites(std::chrono::milliseconds bound) {
    Runtime &rt = runtime();
    // Nothing can have been written before the application was composed.
    return !rt.providers || rt.providers->storage().flush(bound);
}

Messenger &App::messenger() {
    Messenger *messenger = runtime().options.messenger;
    if (!messenger)
        throw std::logic_error("the application has no messenger yet");
    return *messenger;
}

const AppSettings &App::settings() {
    return runtime().settings;
}
QWidget *App::window() {
    return runtime().window;
}
MyApp *App::root() {
    return runtime().root;
}

WindowManager &App::windowManager() {
    Runtime &rt = runtime();
    if (!rt.windowManager)
        throw std::logic_error("the window is not set up yet");
    return *rt.windowManager;
}

AppProviders &App::appProviders() {
    Runtime &rt = runtime();
    if (!rt.providers)
        throw std::logic_error("the application is not composed yet");
    return *rt.providers;
}

} // namespace velmora
