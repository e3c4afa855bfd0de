// Telling the user once what to turn on so that the application they work in can be recorded.

#include "features/tracker/active_app_hint.h"

#include "fake_notifier.h"
#include "tracker_fixture.h"

#include <QTest>

using namespace velmora;

using Advice = std::optional<QVariant>;
Q_DECLARE_METATYPE(Advice)

namespace {

const QString extension = QStringLiteral("velmora-active-window@velmora.app");

QVariant gnomeAdvice() {
    return QVariantMap{{QStringLiteral("advice"), QStringLiteral("enableGnomeShellExtension")},
                       {QStringLiteral("extension"), extension}};
}

} // namespace

class TestActiveAppHint : public QObject {
    Q_OBJECT

    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<FakeNotifier> notifier;

private slots:
    void init() {
        notifier = std::make_unique<FakeNotifier>();
        QVERIFY(notifier->start());
        t = std::make_unique<TrackerFixture>();
        t->notificationService = notifier->service();
        QVERIFY(t->start());
    }

    void cleanup() {
        t.reset();
        notifier.reset();
    }

    void toldOnceForGood_data() {
        QTest::addColumn<Advice>("advice");
        QTest::addColumn<bool>("told");
        QTest::newRow("GNOME without the extension") << Advice(gnomeAdvice()) << true;
        QTest::newRow("nothing missing") << Advice(QVariant()) << false;
        QTest::newRow("X11: no advice at all") << Advice() << false;
        QTest::newRow("advice of another kind")
            << Advice(QVariantMap{{QStringLiteral("advice"), QStringLiteral("reboot")},
                                  {QStringLiteral("extension"), extension}})
            << false;
        QTest::newRow("no extension named")
            << Advice(QVariantMap{{QStringLiteral("advice"), QStringLiteral("enableGnomeShellExtension")}})
            << false;
    }

    // Asked once a run, shown once for good: a later run remembers it was said.
    void toldOnceForGood() {
        QFETCH(Advice, advice);
        QFETCH(bool, told);
        t->host.activeAppAdvice = advice;
        for (int run = 0; run < 2; ++run) {
            ActiveAppHint hint(t->messenger, *t->notifications, t->fx.storage);
            awaitTask(hint.offer());
            awaitTask(hint.offer());
        }
        QCOMPARE(t->host.activeAppAdviceCalls, advice ? 2 : 0);
        QCOMPARE(notifier->summaries.size(), told ? 1 : 0);
        QCOMPARE(t->fx.storage.getString(QLatin1String(ActiveAppHint::toldKey)),
                 told ? std::optional<QString>(extension) : std::nullopt);
        if (told) {
            QCOMPARE(notifier->summaries.first(), QStringLiteral("Turn on the Velmora extension for GNOME"));
            QVERIFY(notifier->bodies.first().contains(QStringLiteral("“Velmora active window”")));
            QVERIFY(
                notifier->bodies.first().contains(QStringLiteral("gnome-extensions enable ") + extension));
        }
    }

    // Not said while no notification server took it: a later run says it.
    void saidAtALaterRunWhenNoServerTookIt() {
        t->host.activeAppAdvice = gnomeAdvice();
        LocalNotifications nobody(QStringLiteral("org.velmora.test.NoNotifications"));
        {
            ActiveAppHint hint(t->messenger, nobody, t->fx.storage);
            awaitTask(hint.offer());
        }
        QCOMPARE(t->host.activeAppAdviceCalls, 1);
        QVERIFY(!t->fx.storage.containsKey(QLatin1String(ActiveAppHint::toldKey)));
        ActiveAppHint nextRun(t->messenger, *t->notifications, t->fx.storage);
        awaitTask(nextRun.offer());
        QCOMPARE(notifier->summaries.size(), 1);
    }

    // The capture that found no application brings it on; captures that name one never ask, and
    // the capture is not held up for it.
    void aCaptureWithoutTheApplicationBringsItOn_data() {
        QTest::addColumn<QVariant>("activeApp");
        QTest::addColumn<bool>("told");
        QTest::newRow("application not known") << QVariant() << true;
        QTest::newRow("application known") << QVariant(QStringLiteral("Code")) << false;
    }

    void aCaptureWithoutTheApplicationBringsItOn() {
        QFETCH(QVariant, activeApp);
        QFETCH(bool, told);
        t->host.activeApp = activeApp;
        t->host.activeAppAdvice = gnomeAdvice();
        t->tracker->selectProject(t->project("p1", "Design"));
        awaitTask(t->tracker->start());
        QTRY_COMPARE(t->tracker->screenshots().size(), 1);
        if (told)
            QTRY_COMPARE(notifier->summaries.size(), 1);
        else
            QCOMPARE(t->host.activeAppAdviceCalls, 0);
        awaitTask(t->tracker->end());
    }
};

QTEST_MAIN(TestActiveAppHint)
#include "tst_active_app_hint.moc"
