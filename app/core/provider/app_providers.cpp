#include "core/provider/app_providers.h"

#include "core/api/api_utils/api_client.h"
#include "core/api/auth_api/auth_api.h"
#include "core/api/project_api/project_api.h"
#include "core/api/tracking_api/tracking_api.h"
#include "core/api/user_api/user_api.h"
#include "core/provider/user_provider.h"
#include "features/authentication/authentication_provider.h"
#include "features/permission/permission_provider.h"
#include "features/sync/outbox.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_provider.h"
#include "platform/connectivity_monitor.h"
#include "platform/device_info.h"
#include "platform/local_notifications.h"
#include "platform/logind_machine_state_watch.h"
#include "platform/secure_store.h"
#include "platform/system_tray.h"
#include "platform/tray_presence.h"
#include "platform/url_opener.h"
#include "platform/window_manager.h"
#include "services/autostart_service.h"
#include "services/connectivity_service.h"
#include "services/menu_bar_service.h"
#include "services/service_locator.h"
#include "services/storage_service.h"
#include "shared/clock.h"
#include "shared/sleeper.h"
#include "shared/timers.h"
#include "shared/user_local_storage_service.h"

#include <stdexcept>

namespace velmora {
namespace {
template <typename T, typename Make> T &made(std::unique_ptr<T> &slot, Make make) {
    if (!slot)
        slot = make();
    return *slot;
}
} // namespace

AppProviders::AppProviders(Config config) : m_config(std::move(config)) {
    if (!m_config.messenger || !m_config.windowManager || !m_config.reporter || !m_config.registry)
        throw std::logic_error("the application's composition lacks a host part");
}

AppProviders::~AppProviders() = default;

StorageService &AppProviders::storage() {
    return made(m_storage, [this] {
        return std::make_unique<StorageService>(m_config.dataDirectory, *m_config.reporter);
    });
}

KeychainSecureStore &AppProviders::secureStore() {
    return made(m_secureStore,
                [this] { return std::make_unique<KeychainSecureStore>(m_config.secureStoreService); });
}

UserLocalStorageService &AppProviders::session() {
    return made(m_session, [this] {
        return std::make_unique<UserLocalStorageService>(
            storage(), secureStore(), Clock::system(),
            UserLocalStorageService::originOf(m_config.apiBaseUrl));
    });
}

ApiClient &AppProviders::apiClient() {
    return made(m_apiClient, [this] {
        ApiClient::Config client;
        client.baseUrl = m_config.apiBaseUrl;
        client.session = &session();
        client.clock = &Clock::system();
        client.sleeper = &Sleeper::system();
        return std::make_unique<ApiClient>(client);
    });
}

ConnectivityService &AppProviders::connectivity() {
    return made(m_connectivity, [this] {
        std::unique_ptr<ConnectivityMonitor> monitor;
        if (m_config.connectivityMonitor) {
            monitor = m_config.connectivityMonitor();
        } else {
            SystemConnectivityMonitor::Options options;
            options.serverHost = m_config.apiBaseUrl.host();
            monitor = std::make_unique<SystemConnectivityMonitor>(std::move(options));
        }
        return std::make_unique<ConnectivityService>(std::move(monitor));
    });
}

LocalNotifications &AppProviders::notifications() {
    return made(m_notifications, [] { return std::make_unique<LocalNotifications>(); });
}

MachineStateWatch &AppProviders::machineState() {
    return made(m_machineState, [this]() -> std::unique_ptr<MachineStateWatch> {
        if (m_config.machineState)
            return m_config.machineState();
        auto watch = std::make_unique<LogindMachineStateWatch>(LogindMachineStateWatch::Config{});
        watch->start();
        return watch;
    });
}

MenuBarService &AppProviders::menuBar() {
    return made(m_menuBar, [this] {
        m_tray = std::make_unique<QtSystemTray>();
        WindowManager *windows = m_config.windowManager;
        return std::make_unique<MenuBarService>(*m_tray, [windows]() -> WindowManager & { return *windows; });
    });
}

TrayPresence &AppProviders::trayPresence() {
    return made(m_trayPresence, [] { return std::make_unique<TrayPresence>(); });
}

AutostartService &AppProviders::autostart() {
    return made(m_autostart, [this] { return std::make_unique<AutostartService>(&storage()); });
}

Outbox &AppProviders::outbox() {
    return made(m_outbox, [this] { return std::make_unique<Outbox>(storage(), Clock::system()); });
}

void AppProviders::setupLocator() {
    ServiceLocator &registry = *m_config.registry;
    registry.registerLazySingleton<UserApi>([this] { return std::make_unique<UserApiImpl>(apiClient()); });
    registry.registerLazySingleton<ProjectApi>(
        [this] { return std::make_unique<ProjectApiImpl>(apiClient()); });
    registry.registerLazySingleton<TrackingApi>(
        [this] { return std::make_unique<TrackingApiImpl>(apiClient()); });
    // Over the tracking API above, so it comes after it.
    registry.registerLazySingleton<SyncManager>([this] {
        SyncManager::Dependencies dependencies;
        dependencies.api = &m_config.registry->get<TrackingApi>();
        dependencies.outbox = &outbox();
        dependencies.clock = &Clock::system();
        dependencies.timers = &Timers::system();
        dependencies.signIn = &session();
        dependencies.connectivity = &connectivity();
        dependencies.reachability = &apiClient().reachability();
        return std::make_unique<SyncManager>(dependencies);
    });
}

ProviderList &AppProviders::providers() {
    if (!m_providers) {
        auto list = std::make_unique<ProviderList>();
        fill(*list);
        m_providers = std::move(list);
    }
    return *m_providers;
}

void AppProviders::fill(ProviderList &list) {
    list.lazy<PermissionProvider>(
        [this] { return std::make_unique<PermissionProvider>(*m_config.messenger, notifications()); });
    list.lazy<TrackerProvider>([this, &list] {
        ServiceLocator &registry = *m_config.registry;
        TrackerProvider::Dependencies dependencies;
        dependencies.projectApi = &registry.get<ProjectApi>();
        dependencies.trackingApi = &registry.get<TrackingApi>();
        dependencies.userApi = &registry.get<UserApi>();
        dependencies.syncManager = &registry.get<SyncManager>();
        dependencies.outbox = &outbox();
        dependencies.connectivity = &connectivity();
        dependencies.messenger = m_config.messenger;
        dependencies.notifications = &notifications();
        dependencies.storage = &storage();
        dependencies.clock = &Clock::system();
        dependencies.monotonic = &MonotonicClock::system();
        dependencies.timers = &Timers::system();
        dependencies.reachability = &apiClient().reachability();
        dependencies.signIn = &session();
        dependencies.machine = &machineState();
        auto tracker = std::make_unique<TrackerProvider>(dependencies);
        // The profile read at start-up or sign-in sets the screenshot interval too, so that a
        // session started without a connection captures at the one the employer set.
        UserProvider &user = list.read<UserProvider>();
        if (user.profile())
            tracker->takeProfile(*user.profile());
        QObject::connect(&user, &UserProvider::profileLoaded, tracker.get(), &TrackerProvider::takeProfile);
        // Work kept while the sign-in was refused goes up once the user signs in again.
        QObject::connect(&list.read<AuthenticationProvider>(), &AuthenticationProvider::signedIn,
                         tracker.get(), &TrackerProvider::noteSignedIn);
        return tracker;
    });
    list.lazy<AuthenticationProvider>([this] {
        return std::make_unique<AuthenticationProvider>(
            std::make_unique<AuthApiImpl>(apiClient()), session(), std::make_unique<LinuxDeviceInfo>(),
            std::make_unique<DesktopUrlOpener>(), Clock::system(), Sleeper::system());
    });
    list.lazy<UserProvider>(
        [this] { return std::make_unique<UserProvider>(m_config.registry->get<UserApi>()); });
    // The registry owns it; the screens and the tracker see the same instance.
    list.value<SyncManager>(m_config.registry->get<SyncManager>());

    // What the screens use besides the view models.
    list.value<UserLocalStorageService>(session());
    list.value<ConnectivityService>(connectivity());
    list.value<Timers>(Timers::system());
    list.value<WindowManager>(*m_config.windowManager);
    list.value<AutostartService>(autostart());
}

} // namespace velmora
