// The system's connectivity monitor against a real kernel: in a private network namespace the way
// out (a default route, a LAN route to the server without a gateway, or a default route that a
// routing rule picks from another table) is removed and added back, and the monitor must report
// both changes.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

class TestConnectivityNetns : public QObject {
    Q_OBJECT

    struct Probe {
        QProcess process;
        QStringList lines;

        QString line(const QString &prefix) const {
            for (const QString &l : lines)
                if (l.startsWith(prefix))
                    return l;
            return {};
        }
    };

    static void collect(Probe &probe) {
        connect(&probe.process, &QProcess::readyReadStandardOutput, &probe.process, [&probe] {
            while (probe.process.canReadLine())
                probe.lines << QString::fromUtf8(probe.process.readLine()).trimmed();
        });
    }

private slots:
    void initTestCase() {
        QProcess unshare;
        unshare.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
        const bool started = unshare.waitForFinished(10000);
        if (!started || unshare.exitStatus() != QProcess::NormalExit || unshare.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("a private network namespace is not permitted here "
                                            "(unshare -n needs root or user namespaces): ") +
                             (started ? QString::fromLocal8Bit(unshare.readAllStandardError()).trimmed()
                                      : unshare.errorString())));
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty() ||
                     QFile::exists(QStringLiteral("/usr/sbin/ip")) ||
                     QFile::exists(QStringLiteral("/sbin/ip")),
                 "ip (iproute2) is missing: run scripts/deps");
    }

    void routeChangesAreReported_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("server");
        QTest::newRow("netlink route watch, IPv4") << "netlink"
                                                   << "4"
                                                   << "default" << QString();
        QTest::newRow("netlink route watch, IPv6 only") << "netlink"
                                                        << "6"
                                                        << "default" << QString();
        QTest::newRow("interface poll, IPv4") << "poll"
                                              << "4"
                                              << "default" << QString();
        QTest::newRow("interface poll, IPv6 only") << "poll"
                                                   << "6"
                                                   << "default" << QString();
        // A company server on the LAN, no gateway and no default route anywhere.
        QTest::newRow("server on the LAN only, IPv4") << "netlink"
                                                      << "4"
                                                      << "lan"
                                                      << "192.0.2.77";
        QTest::newRow("server on the LAN only, IPv6") << "netlink"
                                                      << "6"
                                                      << "lan"
                                                      << "2001:db8:7e1::77";
        QTest::newRow("server on the LAN only, interface poll") << "poll"
                                                                << "4"
                                                                << "lan"
                                                                << "192.0.2.77";
        // Policy routing: the default route is in another table, a rule sends everything there.
        QTest::newRow("default route in another table, IPv4") << "netlink"
                                                              << "4"
                                                              << "policy"
                                                              << "203.0.113.5";
        QTest::newRow("default route in another table, IPv6") << "netlink"
                                                              << "6"
                                                              << "policy"
                                                              << "2001:db8:99::5";
    }

    void routeChangesAreReported() {
        QFETCH(QString, source);
        QFETCH(QString, family);
        QFETCH(QString, route);
        QFETCH(QString, server);

        Probe probe;
        collect(probe);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"),
                           environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
        probe.process.setProcessEnvironment(environment);
        probe.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("-n"),       QStringLiteral(NETNS_PROBE),
                              QStringLiteral("--source"), source,
                              QStringLiteral("--family"), family,
                              QStringLiteral("--route"),  route};
        if (!server.isEmpty())
            arguments << QStringLiteral("--server") << server;
        probe.process.start(QStringLiteral("unshare"), arguments);
        QVERIFY(probe.process.waitForStarted());
        const auto ended = [&probe] {
            return probe.process.state() == QProcess::NotRunning;
        };

        QTRY_VERIFY_WITH_TIMEOUT(!probe.line("ready").isEmpty() || ended(), 20000);
        QVERIFY2(probe.line("error").isEmpty(), qPrintable(probe.line("error")));
        QCOMPARE(probe.line("ready"), QStringLiteral("ready %1 ethernet").arg(source));

        // Each change is reported within 6 s of the route change, whatever the source.
        probe.process.write("drop\n");
        QTRY_VERIFY_WITH_TIMEOUT(!probe.line("changed none").isEmpty() || ended(), 6000);
        QVERIFY2(!probe.line("changed none").isEmpty(), qPrintable(probe.lines.join('\n')));
        qInfo().noquote() << source + " IPv" + family + ", " + route +
                                 " way out removed: " + probe.line("changed none");

        probe.process.write("restore\n");
        QTRY_VERIFY_WITH_TIMEOUT(!probe.line("changed ethernet").isEmpty() || ended(), 6000);
        QVERIFY2(!probe.line("changed ethernet").isEmpty(), qPrintable(probe.lines.join('\n')));
        qInfo().noquote() << source + " IPv" + family + ", " + route +
                                 " way out back: " + probe.line("changed ethernet");

        probe.process.write("quit\n");
        QVERIFY(probe.process.waitForFinished(10000));
        QCOMPARE(probe.process.exitCode(), 0);
        QVERIFY2(probe.line("error").isEmpty(), qPrintable(probe.line("error")));
        // Nothing else changed on the way: one report each way.
        QCOMPARE(probe.lines.filter(QStringLiteral("changed ")).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestConnectivityNetns)
#include "tst_connectivity_netns.moc"
