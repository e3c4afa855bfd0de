#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "platform/provider_list.h"
#include "velmora_app_export.h"

namespace velmora {

class ApiClient;
class AutostartService;
class ConnectivityMonitor;
class ConnectivityService;
class ErrorReporter;
class KeychainSecureStore;
class LocalNotifications;
class MachineStateWatch;
class MenuBarService;
class Outbox;
class Messenger;
class QtSystemTray;
class ServiceLocator;
class StorageService;
class TrayPresence;
class UserLocalStorageService;
class WindowManager;

// The application's objects, composed in this one place: the process-wide services, the service
// registry's entries and the view models at the root of the UI tree. Everything below the screens
// is handed its collaborators from here through its constructor, and the screens read theirs from
// providers(). The start sequence owns the one instance; each part is made on its first use and
// lives until the process ends.
class VELMORA_APP_EXPORT AppProviders {
public:
    // What the start sequence hands over; all of it outlives the composition.
    struct Config {
        Messenger *messenger = nullptr;
        WindowManager *windowManager = nullptr;
        ErrorReporter *reporter = nullptr;
        ServiceLocator *registry = nullptr;
        QUrl apiBaseUrl;
        // The preferences folder.
        QString dataDirectory;
        // Scopes the secure store's entries.
        QString secureStoreService;
        // Makes the connectivity monitor; the system's when empty (tests cut the connection with
        // their own).
        std::function<std::unique_ptr<ConnectivityMonitor>()> connectivityMonitor;
        // Makes the watch on sleep and screen lock; logind's and the screen saver's when empty.
        std::function<std::unique_ptr<MachineStateWatch>()> machineState;
    };

    explicit AppProviders(Config config);
    ~AppProviders();
    AppProviders(const AppProviders &) = delete;
    AppProviders &operator=(const AppProviders &) = delete;

    StorageService &storage();
    KeychainSecureStore &secureStore();
    UserLocalStorageService &session();
    ApiClient &apiClient();
    ConnectivityService &connectivity();
    LocalNotifications &notifications();
    // Sleep and screen lock, watched from its first use on.
    MachineStateWatch &machineState();
    // The tray item, over the desktop's tray and the application window.
    MenuBarService &menuBar();
    TrayPresence &trayPresence();
    AutostartService &autostart();
    // The work not yet on the server, which the tracker records into and the sync manager sends.
    Outbox &outbox();

    // Registers the registry's four entries over this composition's client and store. Nothing is
    // made yet; each entry comes into being on its first lookup. Once per process.
    void setupLocator();

    // The list at the root of the UI tree: the five view models, then what the screens use
    // besides them (the session store, connectivity, timers and the window). Built on first
    // access, which looks up the registry's SyncManager, so after setupLocator.
    ProviderList &providers();

private:
    void fill(ProviderList &list);

    Config m_config;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<KeychainSecureStore> m_secureStore;
    std::unique_ptr<UserLocalStorageService> m_session;
    std::unique_ptr<ApiClient> m_apiClient;
    std::unique_ptr<ConnectivityService> m_connectivity;
    std::unique_ptr<LocalNotifications> m_notifications;
    std::unique_ptr<MachineStateWatch> m_machineState;
    std::unique_ptr<QtSystemTray> m_tray;
    std::unique_ptr<MenuBarService> m_menuBar;
    std::unique_ptr<TrayPresence> m_trayPresence;
    std::unique_ptr<AutostartService> m_autostart;
    std::unique_ptr<Outbox> m_outbox;
    std::unique_ptr<ProviderList> m_providers;
};

} // namespace velmora
