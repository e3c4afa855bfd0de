// Leaving the program while a preference write is under way: by every way out, the written value
// is in the file once the process has ended, and the process ends with status 0.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <csignal>

class TestOrderlyExit : public QObject {
    Q_OBJECT

    static std::optional<std::string> storedSession(const QString &dir) {
        QFile file(dir + QStringLiteral("/velmora_prefs.json"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        const auto document = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (!document.is_object() || !document.contains("live_session"))
            return std::nullopt;
        return document["live_session"].get<std::string>();
    }

    struct Run {
        QTemporaryDir dir;
        QProcess process;
        QByteArray out;
        QByteArray err;

        void start(const QString &way) {
            process.start(QStringLiteral(EXIT_PROBE),
                          {QStringLiteral("--dir"), dir.path(), QStringLiteral("--way"), way});
        }
        void read() {
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
        }
    };

private slots:
    void writeUnderWayIsKept_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("signalNumber"); // 0: the program leaves on its own
        QTest::newRow("SIGTERM") << "signal" << int(SIGTERM);
        QTest::newRow("SIGINT") << "signal" << int(SIGINT);
        QTest::newRow("SIGHUP (end of the session)") << "signal" << int(SIGHUP);
        QTest::newRow("Quit in the application menu") << "quit" << 0;
        QTest::newRow("Quit in the tray menu") << "tray" << 0;
        QTest::newRow("window closed") << "window" << 0;
    }

    void writeUnderWayIsKept() {
        QFETCH(QString, way);
        QFETCH(int, signalNumber);

        Run run;
        QVERIFY(run.dir.isValid());
        run.start(way);
        QVERIFY2(run.process.waitForStarted(), qPrintable(run.process.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(
            (run.read(), run.out.contains("\n") || run.process.state() == QProcess::NotRunning), 20000);
        // The write is queued and held when the program is told to go.
        QCOMPARE(run.out, QByteArray("pending 1\n"));
        if (signalNumber != 0)
            QCOMPARE(::kill(pid_t(run.process.processId()), signalNumber), 0);

        QVERIFY(run.process.waitForFinished(20000));
        run.read();
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.process.exitCode() == 0, run.err.constData());
        QCOMPARE(storedSession(run.dir.path()), std::optional<std::string>("written on the way out"));
        if (signalNumber != 0) {
            const QByteArray name = signalNumber == SIGTERM  ? "SIGTERM"
                                    : signalNumber == SIGINT ? "SIGINT"
                                                             : "SIGHUP";
            QVERIFY2(run.err.contains("[Velmora] " + name + " received: quitting"), run.err.constData());
        }
        QVERIFY2(!run.err.contains("still pending"), run.err.constData());
    }

    void aStuckWriteDoesNotKeepTheProcess() {
        // The disk never finishes the write: the program still ends, cleanly, after the bound.
        Run run;
        QVERIFY(run.dir.isValid());
        run.start(QStringLiteral("stuck"));
        QVERIFY(run.process.waitForFinished(30000));
        run.read();
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.process.exitCode() == 0, run.err.constData());
        QCOMPARE(run.out, QByteArray("pending 1\n"));
        QCOMPARE(run.err.count("preference writes still pending on quit after waiting "), 1);
        QCOMPARE(run.err.count("still pending"), 1);
        QCOMPARE(storedSession(run.dir.path()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestOrderlyExit)
#include "tst_orderly_exit.moc"
