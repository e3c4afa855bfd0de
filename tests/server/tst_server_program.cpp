// The velmora-server program itself: its start-up lines, its sub-commands and its options.
#include "server_fixture.h"

#include "server_core.h"
#include "store.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace velmora::server;

class TestServerProgram : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString dataDir() const { return dir.path() + QStringLiteral("/data"); }

    // Runs a sub-command to its end; gives back its exit code, with its output in `output`.
    int run(const QStringList &arguments, QByteArray *output = nullptr) {
        QProcess process;
        process.start(QStringLiteral(VELMORA_SERVER_PROGRAM), arguments);
        if (!process.waitForFinished(30000))
            return -1;
        if (output)
            *output = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    struct Running {
        QUrl base;
        QString password;
    };
    // Starts the server and reads its start-up lines up to the one with the address.
    Running startServer(QProcess &process, const QString &data) {
        Running out;
        process.start(QStringLiteral(VELMORA_SERVER_PROGRAM),
                      {QStringLiteral("--data"), data, QStringLiteral("--port"), QStringLiteral("0")});
        static const QRegularExpression listening(
            QStringLiteral("^velmora-server listening on (http://127\\.0\\.0\\.1:\\d+)$"));
        static const QRegularExpression password(QStringLiteral("password \"([A-Za-z0-9]{20})\""));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && out.base.isEmpty()) {
            if (!process.canReadLine() && !process.waitForReadyRead(1000))
                continue;
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (const QRegularExpressionMatch m = password.match(line); m.hasMatch())
                    out.password = m.captured(1);
                if (const QRegularExpressionMatch m = listening.match(line); m.hasMatch())
                    out.base = QUrl(m.captured(1));
            }
        }
        return out;
    }

    void stopServer(QProcess &process) {
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private slots:
    void initTestCase() {
        // The sub-commands work on data the server made: made here, without the program.
        SystemServerClock clock;
        ServerOptions options;
        options.dataDir = dataDir();
        ServerCore core(options, clock);
        QVERIFY(core.open());
    }

    void startsAndSaysWhere() {
        QProcess process;
        const Running first = startServer(process, dir.path() + QStringLiteral("/first"));
        QVERIFY(first.base.isValid());
        QVERIFY(first.base.port() > 0);
        QCOMPARE(first.password.size(), 20);

        // It serves what it announced.
        ServerFixture client;
        client.base = first.base;
        const HttpResult init = client.postJson(QStringLiteral("/api/v1/auth/desktop/init"),
                                                QByteArray("{\"deviceName\":\"Program test\"}"));
        QCOMPARE(init.status, 200);
        QCOMPARE(QString::fromStdString(init.data()["verificationUri"]),
                 first.base.toString() + QStringLiteral("/device"));
        QVERIFY(client.pageLogin(QStringLiteral("demo"), first.password));
        stopServer(process);
        {
            Store store(dir.path() + QStringLiteral("/first/velmora.sqlite"));
            QCOMPARE(store.userByUsername(QStringLiteral("demo"))->password.iterations,
                     PasswordHasher::defaultIterations);
        }

        // A second start over the same data keeps the account and shows no password.
        const Running second = startServer(process, dir.path() + QStringLiteral("/first"));
        QVERIFY(second.base.isValid());
        QVERIFY(second.password.isEmpty());
        stopServer(process);
    }

    void setUserChangesTheProfileSettings() {
        QByteArray output;
        QCOMPARE(run({QStringLiteral("--data"), dataDir(), QStringLiteral("set-user"), QStringLiteral("demo"),
                      QStringLiteral("screenshotsPerTenMinutes=20")},
                     &output),
                 0);
        QVERIFY2(output.contains("demo: screenshotsPerTenMinutes = 20"), output.constData());
        {
            Store store(dataDir() + QStringLiteral("/velmora.sqlite"));
            QCOMPARE(store.userByUsername(QStringLiteral("demo"))->screenshotsPerTenMinutes,
                     std::optional<qint64>(20));
        }

        QVERIFY(run({QStringLiteral("--data"), dataDir(), QStringLiteral("set-user"), QStringLiteral("demo"),
                     QStringLiteral("screenshotsPerTenMinutes=lots")},
                    &output) != 0);
        QVERIFY(output.contains("screenshotsPerTenMinutes must be a whole number from 1 to 600"));
        QVERIFY(run({QStringLiteral("--data"), dir.path() + QStringLiteral("/nowhere"),
                     QStringLiteral("set-user"), QStringLiteral("demo"),
                     QStringLiteral("screenshotsPerTenMinutes=2")},
                    &output) != 0);
        QVERIFY(output.contains("start the server once"));
    }

    void resetPasswordGivesANewOne() {
        QByteArray output;
        QCOMPARE(run({QStringLiteral("--data"), dataDir(), QStringLiteral("reset-password"),
                      QStringLiteral("demo")},
                     &output),
                 0);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("New password of demo: ([A-Za-z0-9]{20})"))
                .match(QString::fromUtf8(output));
        QVERIFY(match.hasMatch());
        Store store(dataDir() + QStringLiteral("/velmora.sqlite"));
        QVERIFY(PasswordHasher::verify(match.captured(1),
                                       store.userByUsername(QStringLiteral("demo"))->password));
    }

    void badOptionsAreRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("port out of range") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")}
                                           << QByteArray("--port must be a whole number from 0 to 65535");
        QTest::newRow("no lifetime") << QStringList{QStringLiteral("--access-ttl"), QStringLiteral("0")}
                                     << QByteArray("--access-ttl must be a whole number");
        QTest::newRow("not an address")
            << QStringList{QStringLiteral("--listen"), QStringLiteral("example.com")}
            << QByteArray("--listen must be an IP address");
        QTest::newRow("public URL without scheme")
            << QStringList{QStringLiteral("--public-url"), QStringLiteral("host:1")}
            << QByteArray("--public-url must be an http or https URL");
        QTest::newRow("unknown command")
            << QStringList{QStringLiteral("serve-everyone")} << QByteArray("unknown command: serve-everyone");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--everything")} << QByteArray("everything");
    }
    void badOptionsAreRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QByteArray output;
        QCOMPARE(run(QStringList{QStringLiteral("--data"), dataDir()} + arguments, &output), 2);
        QVERIFY2(output.contains(message), output.constData());
    }
};

QTEST_GUILESS_MAIN(TestServerProgram)
#include "tst_server_program.moc"
