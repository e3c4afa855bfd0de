#include "services/menu_bar_service.h"

#include "fake_tray.h"
#include "recording_window_manager.h"
#include "tracker_fixture.h"

#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;

class TestMenuBarService : public QObject {
    Q_OBJECT

    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<FakeTray> tray;
    std::unique_ptr<RecordingWindowManager> windows;
    std::unique_ptr<MenuBarService> service;

    TrackerProvider &tracker() { return *t->tracker; }

private slots:
    void init() {
        t = std::make_unique<TrackerFixture>();
        QVERIFY(t->start());
        t->host.captureDenied = true;
        tray = std::make_unique<FakeTray>();
        windows = std::make_unique<RecordingWindowManager>();
        service = std::make_unique<MenuBarService>(*tray, [this]() -> WindowManager & { return *windows; });
        service->attach(tracker());
        tracker().selectProject(t->project("p1", "Design"));
    }

    void cleanup() {
        service.reset();
        t.reset();
    }

    void menuFollowsTheStatus() {
        QCOMPARE(tray->calls, QStringList{"icon assets/tray/clock.png template=1 left=1 18"});
        QCOMPARE(tray->title, QStringLiteral("00:00:00"));
        QCOMPARE(tray->toolTip, QStringLiteral("Velmora · 00:00:00"));
        const QStringList idle{"00:00:00", "---", "Open Velmora", "---", "Quit Velmora"};
        QCOMPARE(tray->labels(), idle);
        QVERIFY(tray->menu.first().disabled);

        awaitTask(tracker().start());
        QCOMPARE(tray->labels(), (QStringList{"00:00:00", "---", "Pause", "End Session…", "Open Velmora",
                                              "---", "Quit Velmora"}));
        const int menus = tray->menusSet;
        t->timers.advance(3s);
        QCOMPARE(tray->title, QStringLiteral("00:00:03"));
        QCOMPARE(tray->toolTip, QStringLiteral("Velmora · 00:00:03"));
        QCOMPARE(tray->menusSet, menus); // a tick changes the title, not the menu

        tray->click("pause");
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QCOMPARE(tray->labels(), (QStringList{"00:00:03", "---", "Resume", "End Session…", "Open Velmora",
                                              "---", "Quit Velmora"}));
        t->timers.advance(5s);
        QCOMPARE(tray->title, QStringLiteral("00:00:03")); // the title stops while paused

        tray->click("resume");
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::active));
        awaitTask(tracker().end());
        QCOMPARE(tray->labels(), idle);
        QCOMPARE(tray->title, QStringLiteral("00:00:00"));
    }

    void endAndOpenBringUpTheWindow_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("end") << "end";
        QTest::newRow("open") << "open";
    }

    void endAndOpenBringUpTheWindow() {
        QFETCH(QString, key);
        awaitTask(tracker().start());
        tray->click(key);
        QTRY_COMPARE(windows->calls, (QStringList{"show", "focus"}));
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active)); // never ended from here
    }

    void quitLeavesTheSessionRunning() {
        awaitTask(tracker().start());
        tray->click("quit");
        QTRY_COMPARE(windows->calls, QStringList{"destroy"});
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
    }

    void clicksOnTheIconOpenTheMenu() {
        for (auto *l : tray->listeners) {
            l->onTrayIconMouseDown();
            l->onTrayIconMouseUp();
            l->onTrayIconRightMouseDown();
            l->onTrayIconRightMouseUp();
        }
        QCOMPARE(tray->popUps, 2);
    }

    void qtTrayBuildsTheMenu() {
        QtSystemTray qtTray;
        MenuBarService real(qtTray, [this]() -> WindowManager & { return *windows; });
        real.attach(tracker());
        QCOMPARE(qtTray.icon()->toolTip(), QStringLiteral("Velmora · 00:00:00"));
        QCOMPARE(qtTray.title(), QStringLiteral("00:00:00"));
        const auto actions = qtTray.menu()->actions();
        QCOMPARE(actions.size(), 5);
        QVERIFY(!actions[0]->isEnabled());
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("Open Velmora"));
        actions[2]->trigger();
        QTRY_COMPARE(windows->calls, (QStringList{"show", "focus"}));
    }

    void pauseFromTheQtMenuRebuildsItSafely() {
        // A click in the real menu: pausing rebuilds the menu, deleting the clicked action while the
        // menu is still handling the click.
        QtSystemTray qtTray;
        MenuBarService real(qtTray, [this]() -> WindowManager & { return *windows; });
        real.attach(tracker());
        awaitTask(tracker().start());
        QMenu *menu = qtTray.menu();
        QPointer<QAction> pause = menu->actions().at(2);
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        menu->popup(QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(pause).center());
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QTRY_VERIFY(!pause);
        QCOMPARE(qtTray.menu()->actions().at(2)->text(), QStringLiteral("Resume"));
    }
};

QTEST_MAIN(TestMenuBarService)
#include "tst_menu_bar_service.moc"
