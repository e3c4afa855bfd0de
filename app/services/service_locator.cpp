#include "services/service_locator.h"

#include "core/api/api_utils/api_client.h"
#include "core/api/user_api/user_api.h"

namespace velmora {

ServiceLocator &locator() {
    static ServiceLocator *registry = new ServiceLocator(); // lives until the process ends
    return *registry;
}

void setupLocator(ServiceLocator &registry) {
    registry.registerLazySingleton<UserApi>(
        [] { return std::make_unique<UserApiImpl>(ApiClient::_instance()); });
}

} // namespace velmora
