// The velmora program: creates the application, the messenger between the host and the
// application, registers the host's channel handlers, then runs the application's entry point.

#include "main.h"
#include "linux/allocator_tuning.h"
#include "linux/compositor_idle_source.h"
#include "linux/display_session.h"
#include "linux/gnome_shell_active_window.h"
#include "linux/host_log.h"
#include "linux/idle_activity_channel_handler.h"
#include "linux/input_monitor_channel_handler.h"
#include "linux/kwin_active_window.h"
#include "linux/orderly_exit.h"
#include "linux/permission_channel_handler.h"
#include "linux/portal_screenshot_channel_handler.h"
#include "linux/screen_cast_consent.h"
#include "linux/screen_cast_portal.h"
#include "linux/screenshot_channel_handler.h"
#include "linux/service_presence.h"
#include "linux/system_channel_handler.h"
#include "linux/wayland_client.h"
#include "linux/wayland_session.h"
#include "linux/wayland_system_channel_handler.h"
#include "platform/guarded_application.h"
#include "platform/messenger.h"
#include "services/autostart_service.h"

#include <QCommandLineParser>

#include <QDBusConnection>
#include <QProcessEnvironment>

#include <memory>

namespace {

// The window itself goes through Xwayland where there is one: the tray's menu reaches the program
// over D-Bus without an activation token, and without one a compositor does not let a native
// Wayland window raise itself, while Xwayland's window manager raises an X window on request.
// Without Xwayland (or when the user picked a platform) Qt's own choice stands.
void pickWindowPlatform(velmora::DisplaySession session) {
    if (session != velmora::DisplaySession::Wayland || qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
        qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM", "xcb");
}

void registerX11Handlers(velmora::Messenger &messenger) {
    velmora::PermissionChannelHandler::registerWith(messenger);
    velmora::hostLog(QStringLiteral("PermissionChannelHandler registered on com.velmora.permissions"));
    velmora::SystemChannelHandler::registerWith(messenger);
    velmora::hostLog(QStringLiteral("SystemChannelHandler registered on com.velmora.system"));
    velmora::ScreenshotChannelHandler::registerWith(messenger);
    velmora::hostLog(QStringLiteral("ScreenshotChannelHandler registered on com.velmora.screenshot"));
    messenger.setStreamHandler(QString::fromLatin1(velmora::InputMonitorChannelHandler::channelName),
                               std::make_shared<velmora::InputMonitorChannelHandler>());
    velmora::hostLog(QStringLiteral("InputMonitorChannelHandler registered on com.velmora.input"));
}

void registerWaylandHandlers(velmora::Messenger &messenger, velmora::WaylandSession &wayland) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // One portal conversation for the pictures and the consent the permission screen asks about.
    auto portal = std::make_shared<velmora::ScreenCastPortal>();
    velmora::PermissionChannelHandler::Options permissions;
    permissions.wayland = true;
    permissions.screenCaptureConsent = std::make_shared<velmora::ScreenCastConsent>(portal);
    // Nothing here waits on the bus: whether GNOME's idle monitor, KWin or GNOME Shell is there is
    // asked now and answered later, and followed from then on.
    auto mutterIdleMonitor = std::make_shared<velmora::ServicePresence>(
        bus, QString::fromLatin1(velmora::MutterIdleSource::defaultService));
    permissions.idleSourceExists = [&wayland, mutterIdleMonitor](std::function<void(bool)> answer) {
        const std::shared_ptr<velmora::WaylandClient> client = wayland.client();
        if (client && velmora::WaylandIdleSource::isOffered(*client))
            answer(true);
        else
            mutterIdleMonitor->whenKnown(std::move(answer));
    };
    permissions.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    velmora::PermissionChannelHandler::registerWith(
        messenger, std::make_shared<velmora::PermissionChannelHandler>(std::move(permissions)));
    velmora::hostLog(QStringLiteral("PermissionChannelHandler registered on com.velmora.permissions"));

    std::shared_ptr<velmora::SystemChannelHandler> xwayland;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        xwayland = std::make_shared<velmora::SystemChannelHandler>();
    auto kwin = std::make_shared<velmora::KWinActiveWindow>(bus);
    auto gnomeShell = std::make_shared<velmora::GnomeShellActiveWindow>(bus);
    velmora::WaylandSystemChannelHandler::registerWith(
        messenger, std::make_shared<velmora::WaylandSystemChannelHandler>(
                       velmora::WaylandSystemChannelHandler::Options{&wayland, xwayland, kwin, gnomeShell}));
    // The line every host writes for the channel (what watches the log looks for), then which
    // handler it is here.
    velmora::hostLog(QStringLiteral("SystemChannelHandler registered on com.velmora.system"));
    velmora::hostLog(QStringLiteral("WaylandSystemChannelHandler registered on com.velmora.system"));

    velmora::PortalScreenshotChannelHandler::registerWith(
        messenger, std::make_shared<velmora::PortalScreenshotChannelHandler>(portal));
    velmora::hostLog(QStringLiteral("ScreenshotChannelHandler registered on com.velmora.screenshot"));
    velmora::hostLog(QStringLiteral("PortalScreenshotChannelHandler registered on com.velmora.screenshot"));

    velmora::IdleActivityChannelHandler::Options input;
    input.makeWatch = [&wayland, bus, mutterIdleMonitor] {
        return velmora::makeCompositorIdleSource(wayland.client(), bus,
                                                 mutterIdleMonitor->isPresent() == true);
    };
    messenger.setStreamHandler(QString::fromLatin1(velmora::InputMonitorChannelHandler::channelName),
                               std::make_shared<velmora::IdleActivityChannelHandler>(std::move(input)));
    velmora::hostLog(QStringLiteral("InputMonitorChannelHandler registered on com.velmora.input"));
    velmora::hostLog(QStringLiteral("IdleActivityChannelHandler registered on com.velmora.input"));
}

} // namespace

int main(int argc, char **argv) {
    velmora::tuneAllocator();
    const velmora::DisplaySession displaySession =
        velmora::detectDisplaySession(QProcessEnvironment::systemEnvironment());
    pickWindowPlatform(displaySession);
    velmora::App::configureIdentity();
    velmora::GuardedApplication application(argc, argv);
    QCommandLineParser arguments;
    arguments.setApplicationDescription(QStringLiteral("Velmora time tracker"));
    arguments.addHelpOption();
    arguments.addVersionOption();
    // The login's autostart entry passes it: the window stays in the tray until asked for.
    const QCommandLineOption autostart(QString::fromLatin1(velmora::AutostartService::flag).mid(2),
                                       QStringLiteral("Start in the tray, as at login."));
    arguments.addOption(autostart);
    arguments.process(application);
    // Closing the window ends the process.
    velmora::GuardedApplication::setQuitOnLastWindowClosed(true);
    // Quit, window close, SIGTERM, SIGINT and the end of the session all leave through the event
    // loop and wait for the preference writes under way (at most 3 s), then end with status 0.
    velmora::OrderlyExit orderlyExit(
        [](std::chrono::milliseconds bound) { return velmora::App::flushPendingWrites(bound); });

    velmora::Messenger messenger;

    // The handlers live as long as the messenger keeps their registrations: until the process ends.
    velmora::WaylandSession wayland;
    if (displaySession == velmora::DisplaySession::Wayland)
        registerWaylandHandlers(messenger, wayland);
    else
        registerX11Handlers(messenger);
    velmora::hostLog(QStringLiteral("display session: ") + velmora::displaySessionName(displaySession));

    velmora::AppOptions options;
    options.messenger = &messenger;
    options.startInTray = arguments.isSet(autostart);
    auto running = velmora::App::main(options);
    const int status = velmora::GuardedApplication::exec();
    // Writes other quit handlers made after the flush on quit.
    orderlyExit.finish();
    return status;
}
