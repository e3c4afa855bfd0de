// Runs inside a private network namespace (started under `unshare -n`): makes a veth pair whose
// default route exists only in that namespace, watches it with the system's connectivity monitor
// and changes the route when told to on standard input. No packet leaves the namespace.
//
//   connectivity_netns_probe --source netlink|poll --family 4|6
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
    parser.process(app);
    const QString sourceName = parser.value(QStringLiteral("source"));
    const bool ipv6 = parser.value(QStringLiteral("family")) == QLatin1String("6");

    // Documentation prefixes: never routed anywhere, and here they exist only in this namespace.
    const QStringList family = {ipv6 ? QStringLiteral("-6") : QStringLiteral("-4")};
    const QString gateway = ipv6 ? QStringLiteral("2001:db8:7e1::1") : QStringLiteral("192.0.2.1");
    const QStringList defaultRoute = {QStringLiteral("default"), QStringLiteral("via"), gateway,
                                      QStringLiteral("dev"), QStringLiteral("vm0")};
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("vm0"), QStringLiteral("type"),
        QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("vm1")});
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("vm0"), QStringLiteral("up")});
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("vm1"), QStringLiteral("up")});
    if (ipv6)
        ip({QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("add"),
            QStringLiteral("2001:db8:7e1::2/64"), QStringLiteral("dev"), QStringLiteral("vm0"),
            QStringLiteral("nodad")});
    else
        ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("192.0.2.2/24"),
            QStringLiteral("dev"), QStringLiteral("vm0")});
    ip(family + QStringList{QStringLiteral("route"), QStringLiteral("add")} + defaultRoute);

    // The pair's carrier comes up a moment after the links: start watching once it is there.
    const LinuxNetworkStateReader machine;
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
                ip(family + QStringList{QStringLiteral("route"), QStringLiteral("del")} + defaultRoute);
            else if (command == "restore")
                ip(family + QStringList{QStringLiteral("route"), QStringLiteral("add")} + defaultRoute);
            else if (command == "quit")
                QCoreApplication::quit();
            else
                fail(QStringLiteral("unknown command ") + QString::fromLatin1(command));
            say(QStringLiteral("done ") + QString::fromLatin1(command));
        }
    });
    return app.exec();
}
