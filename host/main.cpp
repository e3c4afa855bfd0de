// The velmora program: creates the application, the messenger between the host and the
// application, registers the host's channel handlers, then runs the application's entry point.

#include "main.h"
#include "platform/guarded_application.h"
#include "platform/messenger.h"

int main(int argc, char **argv) {
    velmora::App::configureIdentity();
    velmora::GuardedApplication application(argc, argv);
    // Closing the window ends the process.
    velmora::GuardedApplication::setQuitOnLastWindowClosed(true);

    velmora::Messenger messenger;

    velmora::AppOptions options;
    options.messenger = &messenger;
    auto running = velmora::App::main(options);
    return velmora::GuardedApplication::exec();
}
