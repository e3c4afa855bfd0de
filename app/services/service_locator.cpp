#include "services/service_locator.h"

#include "core/api/api_utils/api_client.h"
#include "core/api/project_api/project_api.h"
#include "core/api/tracking_api/tracking_api.h"
#include "core/api/user_api/user_api.h"
#include "features/sync/sync_manager.h"

namespace velmora {

ServiceLocator &locator() {
    static ServiceLocator *registry = new ServiceLocator(); // lives until the process ends
    return *registry;
}

void setupLocator(ServiceLocator &registry) {
    registry.registerLazySingleton<UserApi>(
        [] { return std::make_unique<UserApiImpl>(ApiClient::_instance()); });
    registry.registerLazySingleton<ProjectApi>(
        [] { return std::make_unique<ProjectApiImpl>(ApiClient::_instance()); });
    registry.registerLazySingleton<TrackingApi>(
        [] { return std::make_unique<TrackingApiImpl>(ApiClient::_instance()); });
    // Looks up the tracking API itself, so it comes after it.
    registry.registerLazySingleton<SyncManager>([] { return std::make_unique<SyncManager>(); });
}

} // namespace velmora
