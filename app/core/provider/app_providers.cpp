#include "core/provider/app_providers.h"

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
    // The view models join this list as they are built.
    (void)list;
}

} // namespace velmora
