#include "features/tracker/tracker_screen.h"

#include "features/sync/sync_manager.h"
#include "features/tracker/tracker_provider.h"
#include "platform/provider_list.h"

namespace velmora {

struct TrackerScreen::Parts {};

TrackerScreen::TrackerScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers), m_tracker(providers.read<TrackerProvider>()),
      m_sync(providers.read<SyncManager>()), m_parts(std::make_unique<Parts>()) {
    setObjectName(QStringLiteral("TrackerScreen"));
}

TrackerScreen::~TrackerScreen() = default;

} // namespace velmora
