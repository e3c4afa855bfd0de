#include "features/app_routes.h"

#include "features/settings/settings_screen.h"
#include "features/tracker/tracker_screen.h"
#include "platform/navigator.h"

namespace velmora {

QWidget *makeTrackerScreen(ProviderList &providers) {
    auto *screen = new TrackerScreen(providers);
    QObject::connect(screen, &TrackerScreen::settingsRequested, screen, [screen] {
        Navigator *navigator = Navigator::of(screen);
        if (navigator && Navigator::isMounted(screen))
            navigator->push(new SettingsScreen(navigator->providers()), Transition::slideFromRight);
    });
    return screen;
}

void openTracker(Navigator &navigator) {
    navigator.replaceAll(makeTrackerScreen(navigator.providers()), Transition::slideFromRight);
}

} // namespace velmora
