#include "core/provider/app_providers.h"

#include "core/api/project_api/project_api.h"
#include "core/api/tracking_api/tracking_api.h"
#include "core/api/user_api/user_api.h"
#include "core/provider/user_provider.h"
#include "features/authentication/authentication_provider.h"
#include "features/permission/permission_provider.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_provider.h"
#include "main.h"
#include "platform/local_notifications.h"
#include "services/connectivity_service.h"
#include "services/service_locator.h"
#include "services/storage_service.h"

namespace velmora {

ProviderList &AppProviders::providers() {
    static ProviderList *list = [] {
        auto *built = new ProviderList(); // lives until the process ends
        fill(*built);
        return built;
    }();
    return *list;
}

void AppProviders::fill(ProviderList &list) {
    list.lazy<PermissionProvider>([] { return std::make_unique<PermissionProvider>(App::messenger()); });
    list.lazy<TrackerProvider>([] {
        TrackerProvider::Dependencies d;
        d.projectApi = &locator().get<ProjectApi>();
        d.trackingApi = &locator().get<TrackingApi>();
        d.userApi = &locator().get<UserApi>();
        d.syncManager = &locator().get<SyncManager>();
        d.connectivity = &ConnectivityService::instance();
        d.messenger = &App::messenger();
        d.notifications = &LocalNotifications::instance();
        d.storage = &StorageService::instance();
        d.clock = &Clock::system();
        d.timers = &Timers::system();
        return std::make_unique<TrackerProvider>(d);
    });
    list.lazy<AuthenticationProvider>([] { return AuthenticationProvider::create(); });
    list.lazy<UserProvider>([] { return std::make_unique<UserProvider>(locator().get<UserApi>()); });
    // The registry owns it; the screens and the tracker see the same instance.
    list.value<SyncManager>(locator().get<SyncManager>());
}

} // namespace velmora
