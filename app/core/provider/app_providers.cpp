#include "core/provider/app_providers.h"

#include "core/api/user_api/user_api.h"
#include "core/provider/user_provider.h"
#include "features/authentication/authentication_provider.h"
#include "features/permission/permission_provider.h"
#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_provider.h"
#include "main.h"
#include "services/service_locator.h"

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
    list.lazy<TrackerProvider>([] { return TrackerProvider::create(); });
    list.lazy<AuthenticationProvider>([] { return AuthenticationProvider::create(); });
    list.lazy<UserProvider>([] { return std::make_unique<UserProvider>(locator().get<UserApi>()); });
    // The registry owns it; the screens and the tracker see the same instance.
    list.value<SyncManager>(locator().get<SyncManager>());
}

} // namespace velmora
