#include "shared/logging.h"

Q_LOGGING_CATEGORY(lcStorage, "StorageService")
Q_LOGGING_CATEGORY(lcUserLocalStorage, "UserLocalStorage")
Q_LOGGING_CATEGORY(lcSecureStore, "SecureStore")
Q_LOGGING_CATEGORY(lcErrorReporter, "ErrorReporter")
Q_LOGGING_CATEGORY(lcSettings, "Settings")
Q_LOGGING_CATEGORY(lcMessenger, "Messenger")
Q_LOGGING_CATEGORY(lcApi, "API")
Q_LOGGING_CATEGORY(lcAuth, "Auth")
Q_LOGGING_CATEGORY(lcUserProvider, "UserProvider")
Q_LOGGING_CATEGORY(lcTrackerProvider, "TrackerProvider")
Q_LOGGING_CATEGORY(lcSessionStorage, "SessionStorage")
Q_LOGGING_CATEGORY(lcProjectCache, "ProjectCache")
Q_LOGGING_CATEGORY(lcSyncManager, "SyncManager")
Q_LOGGING_CATEGORY(lcOfflineStore, "OfflineSessionStore")
Q_LOGGING_CATEGORY(lcConnectivity, "ConnectivityService")
Q_LOGGING_CATEGORY(lcDeviceTimezone, "DeviceTimezone")
Q_LOGGING_CATEGORY(lcInputMonitor, "InputMonitorService")
Q_LOGGING_CATEGORY(lcMachineState, "MachineState")
Q_LOGGING_CATEGORY(lcSystemTray, "SystemTray")
Q_LOGGING_CATEGORY(lcAutostart, "Autostart")
Q_LOGGING_CATEGORY(lcNavigator, "Navigator")

namespace velmora {
void installLogPattern() {
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
}
} // namespace velmora
