// Runs inside a private network namespace (started under `unshare -n`): makes a veth pair and a
// way out that exists only in that namespace, watches it with the system's connectivity monitor
// and takes the way away and back when told to on standard input. No packet leaves the namespace.
//
//   connectivity_netns_probe --source netlink|poll --family 4|6 [--route default|lan|policy]
//                            [--server ADDRESS]
//   --route default  a default route through a gateway in the main table (the default)
//           lan      only the link's own prefix, no gateway, no default route
//           policy   a default route in table 100 only, chosen by a routing rule
//   --server         the server's address, which the monitor looks the route up for
//   stdin:  drop | restore | quit
//   stdout: ready <source> <kinds>      once the interface is up and routed
//           changed <kinds> <ms>        each reported change; ms since the last command
//           done <command>              after each command ran
//           error <text>                then the probe ends with status 1

#include "platform/connectivity_monitor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>
#include <unistd.h>

using namespace velmora;

namespace {

void say(const QString &line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString &text) {
    say(QStringLiteral("error ") + text);
    std::exit(1);
}

QString names(const QList<ConnectionKind> &kinds) {
    static const char *const text[] = {"wifi", "ethernet", "mobile", "bluetooth", "vpn", "other", "none"};
    QStringList out;
    for (const ConnectionKind kind : kinds)
        out << QString::fromLatin1(text[int(kind)]);
    return out.join(QLatin1Char(','));
}

void ip(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        fail(QStringLiteral("ip %1: %2")
                 .arg(arguments.join(QLatin1Char(' ')),
                      QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("source"), QStringLiteral("netlink or poll"), QStringLiteral("source")});
    parser.addOption({QStringLiteral("family"), QStringLiteral("4 or 6"), QStringLiteral("family")});
    parser.addOption(
        {QStringLiteral("route"), QStringLiteral("default, lan or policy"), QStringLiteral("route")});
    parser.addOption(
        {QStringLiteral("server"), QStringLiteral("the server's address"), QStringLiteral("address")});
    parser.process(app);
    const QString sourceName = parser.value(QStringLiteral("source"));
    const bool ipv6 = parser.value(QStringLiteral("family")) == QLatin1String("6");
    const QString route = parser.isSet(QStringLiteral("route")) ? parser.value(QStringLiteral("route"))
                                                                : QStringLiteral("default");
    const QString server = parser.value(QStringLiteral("server"));

    // Documentation prefixes: never routed anywhere, and here they exist only in this namespace.
    const QStringList family = {ipv6 ? QStringLiteral("-6") : QStringLiteral("-4")};
    const QString gateway = ipv6 ? QStringLiteral("2001:db8:7e1::1") : QStringLiteral("192.0.2.1");
    const QString prefix = ipv6 ? QStringLiteral("2001:db8:7e1::/64") : QStringLiteral("192.0.2.0/24");
    // The way out that drop and restore take away and put back.
    QStringList wayOut;
    if (route == QLatin1String("lan"))
        wayOut = {prefix, QStringLiteral("dev"), QStringLiteral("vm0")};
    else if (route == QLatin1String("policy"))
        wayOut = {QStringLiteral("default"), QStringLiteral("via"), gateway,
                  QStringLiteral("dev"),     QStringLiteral("vm0"), QStringLiteral("table"),
                  QStringLiteral("100")};
    else
        wayOut = {QStringLiteral("default"), QStringLiteral("via"), gateway, QStringLiteral("dev"),
                  QStringLiteral("vm0")};
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("vm0"), QStringLiteral("type"),
        QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("vm1")});
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("vm0"), QStringLiteral("up")});
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("vm1"), QStringLiteral("up")});
    // The address brings the link's own prefix route with it: the whole of the LAN way out.
    if (ipv6)
        ip({QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("add"),
            QStringLiteral("2001:db8:7e1::2/64"), QStringLiteral("dev"), QStringLiteral("vm0"),
            QStringLiteral("nodad")});
    else
        ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("192.0.2.2/24"),
            QStringLiteral("dev"), QStringLiteral("vm0")});
    if (route == QLatin1String("policy"))
        ip(family + QStringList{QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("pref"),
                                QStringLiteral("100"), QStringLiteral("lookup"), QStringLiteral("100")});
    if (route != QLatin1String("lan"))
        ip(family + QStringList{QStringLiteral("route"), QStringLiteral("add")} + wayOut);

    // The pair's carrier comes up a moment after the links: start watching once it is there.
    LinuxNetworkStateReader machine;
    if (!server.isEmpty())
        machine.setServerAddresses({QHostAddress(server)});
    const QDeadlineTimer settled(10000);
    while (SystemConnectivityMonitor::kindsOf(machine.interfaces()) ==
           QList<ConnectionKind>{ConnectionKind::none}) {
        if (settled.hasExpired())
            fail(QStringLiteral("the veth pair never came up with its default route"));
        QThread::msleep(20);
    }

    SystemConnectivityMonitor::Options options;
    options.source = sourceName == QLatin1String("poll") ? SystemConnectivityMonitor::Source::poll
                                                         : SystemConnectivityMonitor::Source::netlink;
    options.serverHost = server;
    SystemConnectivityMonitor monitor(std::move(options));
    QElapsedTimer sinceCommand;
    sinceCommand.start();
    QObject::connect(&monitor, &ConnectivityMonitor::connectivityChanged, &app,
                     [&](const QList<ConnectionKind> &kinds) {
                         say(QStringLiteral("changed %1 %2").arg(names(kinds)).arg(sinceCommand.elapsed()));
                     });
    const QString used =
        monitor.source() == SystemConnectivityMonitor::Source::netlink ? QStringLiteral("netlink")
        : monitor.source() == SystemConnectivityMonitor::Source::poll  ? QStringLiteral("poll")
                                                                       : monitor.backendName();
    say(QStringLiteral("ready %1 %2").arg(used, names(QCoro::waitFor(monitor.checkConnectivity()))));

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit(); // the test went away
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            sinceCommand.restart();
            if (command == "drop")
                ip(family + QStringList{QStringLiteral("route"), QStringLiteral("del")} + wayOut);
            else if (command == "restore")
                ip(family + QStringList{QStringLiteral("route"), QStringLiteral("add")} + wayOut);
            else if (command == "quit")
                QCoreApplication::quit();
            else
                fail(QStringLiteral("unknown command ") + QString::fromLatin1(command));
            say(QStringLiteral("done ") + QString::fromLatin1(command));
        }
    });
    return app.exec();
}
