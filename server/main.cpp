// velmora-server: the Velmora web service for one machine. See README.md beside this file.
#include "admin_commands.h"
#include "command_line.h"
#include "server_log.h"
#include "velmora_server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora::server;

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the server closes its database in order.
void quitOnSignals(QCoreApplication &app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void printLine(const QString &line, FILE *stream = stdout) {
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-server"));

    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    if (!commandLine.error.isEmpty()) {
        printLine(QStringLiteral("velmora-server: ") + commandLine.error, stderr);
        printLine(QStringLiteral("Try velmora-server --help"), stderr);
        return 2;
    }

    try {
        switch (commandLine.command) {
        case CommandLine::Command::help:
            printLine(commandLine.helpText);
            return 0;
        case CommandLine::Command::setUser:
            for (const QString &line :
                 admin::setUser(commandLine.options.dataDir, commandLine.arguments.first(),
                                commandLine.arguments.mid(1)))
                printLine(line);
            return 0;
        case CommandLine::Command::resetPassword:
            printLine(
                QStringLiteral("New password of %1: %2")
                    .arg(commandLine.arguments.first(),
                         admin::resetPassword(commandLine.options.dataDir, commandLine.arguments.first())));
            return 0;
        case CommandLine::Command::serve:
            break;
        }

        SystemServerClock clock;
        VelmoraServer server(commandLine.options, clock);
        const VelmoraServer::Started started = server.start();
        if (started.demoPassword)
            printLine(
                QStringLiteral("Demo account created: user name \"%1\", password \"%2\" (shown only this "
                               "once; velmora-server reset-password %1 makes a new one)")
                    .arg(QLatin1String(ServerCore::demoUsername), *started.demoPassword));
        // Before the address is out: whoever reads it may stop the server at once.
        quitOnSignals(app);
        printLine(QStringLiteral("Data folder: ") + commandLine.options.dataDir);
        // Scripts read the port from this line: keep its form.
        printLine(QStringLiteral("velmora-server listening on ") + started.baseUrl.toString());
        const int status = app.exec();
        qCInfo(lcServer) << "Stopped";
        return status;
    } catch (const std::exception &failure) {
        printLine(QStringLiteral("velmora-server: ") + QString::fromUtf8(failure.what()), stderr);
        return 1;
    }
}
