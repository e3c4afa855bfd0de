#include "platform/app_settings.h"

#include "log_capture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

class TestAppSettings : public QObject {
    Q_OBJECT
private slots:
    void baseUrl_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected"); // empty: the built-in value
        QTest::newRow("https") << "https://time.example.com/"
                               << "https://time.example.com";
        QTest::newRow("https with path") << "https://example.com/velmora//"
                                         << "https://example.com/velmora";
        QTest::newRow("http on 127.0.0.1") << "http://127.0.0.1:8080"
                                           << "http://127.0.0.1:8080";
        QTest::newRow("http on 127.1.2.3") << "http://127.1.2.3:8080"
                                           << "http://127.1.2.3:8080";
        QTest::newRow("http on localhost") << "http://localhost:9000"
                                           << "http://localhost:9000";
        QTest::newRow("http on ::1") << "http://[::1]:9000"
                                     << "http://[::1]:9000";
        QTest::newRow("http elsewhere") << "http://time.example.com"
                                        << "";
        QTest::newRow("http on a LAN address") << "http://192.168.1.10"
                                               << "";
        QTest::newRow("ftp") << "ftp://example.com"
                             << "";
        QTest::newRow("not a URL") << "::::"
                                   << "";
        QTest::newRow("no host") << "https://"
                                 << "";
        QTest::newRow("credentials") << "https://user:pw@example.com"
                                     << "";
    }

    void baseUrl() {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("velmora.conf");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("api_base_url=\"" + configured.toUtf8() +
                       "\"\nerror_reporting_dsn=\"https://k@r.example/3\"\n");
        }
        LogCapture log;
        const AppSettings settings = AppSettings::load(path);
        if (expected.isEmpty()) {
            QCOMPARE(settings.apiBaseUrl, AppSettings::builtIn().apiBaseUrl);
            QCOMPARE(log.count("ignoring api_base_url"), 1);
        } else {
            QCOMPARE(settings.apiBaseUrl.toString(), expected);
            QVERIFY(!log.contains("ignoring"));
        }
        QCOMPARE(settings.errorReportingDsn, QString("https://k@r.example/3"));
    }

    void missingFileGivesBuiltIns() {
        const AppSettings settings = AppSettings::load("/nonexistent/velmora.conf");
        QCOMPARE(settings.apiBaseUrl, AppSettings::builtIn().apiBaseUrl);
        QCOMPARE(settings.errorReportingDsn, AppSettings::builtIn().errorReportingDsn);
        QVERIFY(AppSettings::isAllowedServerUrl(settings.apiBaseUrl));
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
