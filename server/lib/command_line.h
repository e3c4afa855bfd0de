#pragma once

#include "server_options.h"

#include <QString>
#include <QStringList>

namespace velmora::server {

struct CommandLine {
    enum class Command { serve, setUser, resetPassword, help };
    Command command = Command::serve;
    ServerOptions options;
    QStringList arguments; // what follows the sub-command
    QString error;         // not empty: the command line cannot be used
    QString helpText;
};

// velmora-server [options]                          run the server
// velmora-server [--data DIR] set-user NAME KEY=VALUE...
// velmora-server [--data DIR] reset-password NAME
CommandLine parseCommandLine(const QStringList &arguments);

} // namespace velmora::server
