#pragma once

#include <QWidget>

#include "velmora_app_export.h"

namespace velmora {

class Navigator;
class ProviderList;

// The tracker screen as every other screen opens it: its settings button pushes the settings
// screen, sliding in from the right.
VELMORA_APP_EXPORT QWidget *makeTrackerScreen(ProviderList &providers);

// Makes the tracker screen the only page.
VELMORA_APP_EXPORT void openTracker(Navigator &navigator);

} // namespace velmora
