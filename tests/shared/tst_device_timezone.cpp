#include "shared/device_timezone.h"

#include "log_capture.h"
#include "wait.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>
#include <stdexcept>

using namespace velmora;

class TestDeviceTimezone : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A zone without daylight saving, so the fallback is the same all year.
        qputenv("TZ", "Asia/Kolkata");
        tzset();
    }

    void offsetText_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("+5:30") << (5 * 3600 + 30 * 60) << "UTC+05:30";
        QTest::newRow("-3:00") << (-3 * 3600) << "UTC-03:00";
        QTest::newRow("-0:30") << (-30 * 60) << "UTC-00:30";
        QTest::newRow("zero") << 0 << "UTC+00:00";
        QTest::newRow("+14:00") << (14 * 3600) << "UTC+14:00";
        QTest::newRow("-9:30") << (-(9 * 3600 + 30 * 60)) << "UTC-09:30";
        QTest::newRow("seconds dropped") << (5 * 3600 + 45 * 60 + 59) << "UTC+05:45";
    }

    void offsetText() {
        QFETCH(int, seconds);
        QFETCH(QString, expected);
        QCOMPARE(DeviceTimezone::offsetText(seconds), expected);
    }

    void resolve_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("logged");
        QTest::newRow("named zone") << "name"
                                    << "Europe/London" << false;
        QTest::newRow("empty name") << "empty"
                                    << "UTC+05:30" << false;
        QTest::newRow("source fails") << "throw"
                                      << "UTC+05:30" << true;
    }

    void resolve() {
        QFETCH(QString, behaviour);
        QFETCH(QString, expected);
        QFETCH(bool, logged);
        int asked = 0;
        DeviceTimezone zone([&]() -> QByteArray {
            ++asked;
            if (behaviour == QLatin1String("throw"))
                throw std::runtime_error("no zone database");
            return behaviour == QLatin1String("name") ? QByteArray("Europe/London") : QByteArray();
        });
        LogCapture log;
        QCOMPARE(awaitTask(zone.resolveName()), expected);
        // Whatever was found first is kept for the rest of the process.
        QCOMPARE(awaitTask(zone.resolveName()), expected);
        QCOMPARE(asked, 1);
        QCOMPARE(log.count(QStringLiteral("DeviceTimezone: resolve timezone failed: no zone database\n")),
                 logged ? 1 : 0);
        QCOMPARE(log.count(QStringLiteral("resolve timezone failed")), logged ? 1 : 0);
    }

    void resolveUsesTheSystemZone() {
        const QString first = awaitTask(DeviceTimezone::resolve());
        QCOMPARE(first, QString::fromUtf8(QTimeZone::systemTimeZoneId()));
        QCOMPARE(first, QStringLiteral("Asia/Kolkata"));
        QCOMPARE(awaitTask(DeviceTimezone::resolve()), first);
    }
};

QTEST_GUILESS_MAIN(TestDeviceTimezone)
#include "tst_device_timezone.moc"
