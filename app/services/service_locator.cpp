#include "services/service_locator.h"

namespace velmora {

ServiceLocator &locator() {
    static ServiceLocator *registry = new ServiceLocator(); // lives until the process ends
    return *registry;
}

void setupLocator(ServiceLocator &registry) {
    // The API services and the sync manager register here as they are built.
    (void)registry;
}

} // namespace velmora
