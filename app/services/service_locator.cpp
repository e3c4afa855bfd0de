#include "services/service_locator.h"

namespace velmora {

ServiceLocator &locator() {
    static ServiceLocator *registry = new ServiceLocator(); // lives until the process ends
    return *registry;
}

} // namespace velmora
