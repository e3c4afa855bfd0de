// The velmora program: creates the application, the messenger between the host and the
// application, registers the host's channel handlers, then runs the application's entry point.

#include "main.h"
#include "linux/allocator_tuning.h"
#include "linux/host_log.h"
#include "linux/input_monitor_channel_handler.h"
#include "linux/orderly_exit.h"
#include "linux/permission_channel_handler.h"
#include "linux/screenshot_channel_handler.h"
#include "linux/system_channel_handler.h"
#include "platform/guarded_application.h"
#include "platform/messenger.h"

#include <memory>

int main(int argc, char **argv) {
    velmora::tuneAllocator();
    velmora::App::configureIdentity();
    velmora::GuardedApplication application(argc, argv);
    // Closing the window ends the process.
    velmora::GuardedApplication::setQuitOnLastWindowClosed(true);
    // Quit, window close, SIGTERM, SIGINT and the end of the session all leave through the event
    // loop and wait for the preference writes under way (at most 3 s), then end with status 0.
    velmora::OrderlyExit orderlyExit(
        [](std::chrono::milliseconds bound) { return velmora::App::flushPendingWrites(bound); });

    velmora::Messenger messenger;

    // The handlers live as long as the messenger keeps their registrations: until the process ends.
    velmora::PermissionChannelHandler::registerWith(messenger);
    velmora::hostLog(QStringLiteral("PermissionChannelHandler registered on com.velmora.permissions"));
    velmora::SystemChannelHandler::registerWith(messenger);
    velmora::hostLog(QStringLiteral("SystemChannelHandler registered on com.velmora.system"));
    velmora::ScreenshotChannelHandler::registerWith(messenger);
    velmora::hostLog(QStringLiteral("ScreenshotChannelHandler registered on com.velmora.screenshot"));
    messenger.setStreamHandler(QString::fromLatin1(velmora::InputMonitorChannelHandler::channelName),
                               std::make_shared<velmora::InputMonitorChannelHandler>());
    velmora::hostLog(QStringLiteral("InputMonitorChannelHandler registered on com.velmora.input"));

    velmora::AppOptions options;
    options.messenger = &messenger;
    auto running = velmora::App::main(options);
    const int status = velmora::GuardedApplication::exec();
    // Writes other quit handlers made after the flush on quit.
    orderlyExit.finish();
    return status;
}
