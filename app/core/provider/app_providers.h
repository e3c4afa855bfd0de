#pragma once

#include "platform/provider_list.h"
#include "velmora_app_export.h"

namespace velmora {

// The view models at the root of the UI tree.
class VELMORA_APP_EXPORT AppProviders {
public:
    // Built on first access.
    static ProviderList &providers();

    // Adds this application's view models to a list; exposed so tests can build their own.
    static void fill(ProviderList &list);
};

} // namespace velmora
