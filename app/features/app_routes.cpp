#include "features/app_routes.h"

#include "features/authentication/authentication_screen.h"
#include "features/settings/settings_screen.h"
#include "features/tracker/tracker_screen.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "platform/window_manager.h"

namespace velmora {

QWidget *makeTrackerScreen(ProviderList &providers) {
    // The screen sizes the application window when there is one.
    WindowManager *windows = providers.has<WindowManager>() ? &providers.read<WindowManager>() : nullptr;
    auto *screen = new TrackerScreen(providers, nullptr, windows);
    QObject::connect(screen, &TrackerScreen::settingsRequested, screen, [screen] {
        Navigator *navigator = Navigator::of(screen);
        if (navigator && Navigator::isMounted(screen))
            navigator->push(new SettingsScreen(navigator->providers()), Transition::slideFromRight);
    });
    QObject::connect(screen, &TrackerScreen::signInRequested, screen, [screen] {
        Navigator *navigator = Navigator::of(screen);
        if (navigator && Navigator::isMounted(screen))
            navigator->push(new AuthenticationScreen(navigator->providers()), Transition::slideFromRight);
    });
    return screen;
}

void openTracker(Navigator &navigator) {
    navigator.replaceAll(makeTrackerScreen(navigator.providers()), Transition::slideFromRight);
}

} // namespace velmora
