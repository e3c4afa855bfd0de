#include "shared/date_time.h"

#include <QDateTime>
#include <QTest>

using namespace velmora;

class TestDateTime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("TZ", "Europe/Berlin"); }

    void formats_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("text");
        // 2024-05-01T07:30:00Z = 1714548600 s; Berlin is UTC+2 in May.
        QTest::newRow("local, whole millis")
            << qint64(1714548600000000) << false << "2024-05-01T09:30:00.000";
        QTest::newRow("local, micros") << qint64(1714548600123456) << false << "2024-05-01T09:30:00.123456";
        QTest::newRow("utc") << qint64(1714548600120000) << true << "2024-05-01T07:30:00.120Z";
        QTest::newRow("utc, micros") << qint64(1714548600000001) << true << "2024-05-01T07:30:00.000001Z";
        QTest::newRow("before the epoch") << qint64(-1) << true << "1969-12-31T23:59:59.999999Z";
    }

    void formats() {
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        QFETCH(QString, text);
        const DateTime dt = DateTime::fromMicrosecondsSinceEpoch(micros, utc);
        QCOMPARE(dt.toIso8601String(), text);
        const auto back = DateTime::tryParse(text);
        QVERIFY(back.has_value());
        QCOMPARE(back->microsecondsSinceEpoch(), micros);
        QCOMPARE(back->isUtc(), utc);
    }

    void parsesLeniently_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros"); // -1: not parseable
        QTest::newRow("blank separator") << "2024-05-01 09:30:00" << qint64(1714548600000000);
        QTest::newRow("no seconds") << "2024-05-01T09:30" << qint64(1714548600000000);
        QTest::newRow("long fraction") << "2024-05-01T07:30:00.1234567Z" << qint64(1714548600123456);
        QTest::newRow("offset") << "2024-05-01T09:30:00+02:00" << qint64(1714548600000000);
        QTest::newRow("garbage") << "yesterday" << qint64(-1);
        QTest::newRow("month 13") << "2024-13-01T00:00:00" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        // Only instants written back with four-digit years in both UTC and local time are read.
        QTest::newRow("last day of year 9999") << "9999-12-31T12:00:00Z" << qint64(253402257600000000);
        QTest::newRow("year 10000 in UTC") << "9999-12-31T23:59:59-05:00" << qint64(-1);
        QTest::newRow("year 10000 in local time") << "9999-12-31T23:30:00Z" << qint64(-1);
        QTest::newRow("before year 1 in UTC") << "0001-01-01T00:30:00+02:00" << qint64(-1);
    }

    void parsesLeniently() {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        const auto parsed = DateTime::tryParse(text);
        if (micros < 0) {
            QVERIFY(!parsed.has_value());
            return;
        }
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->microsecondsSinceEpoch(), micros);
    }

    void arithmeticKeepsMicroseconds() {
        const DateTime a = DateTime::fromMicrosecondsSinceEpoch(1000001);
        const DateTime b = a + std::chrono::microseconds(999);
        QCOMPARE((b - a).count(), 999);
        QVERIFY(a < b);
        QCOMPARE(a.toUtc(), a); // one instant, two readings
    }
};

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_date_time.moc"
