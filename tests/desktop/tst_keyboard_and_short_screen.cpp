#include "features/tracker/tracker_screen.h"
#include "my_app.h"
#include "platform/provider_list.h"
#include "platform/window_manager.h"
#include "shared/page_scroll.h"

#include "tracker_fixture.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
const QByteArray twoProjects = "{\"success\":true,\"data\":{\"projects\":[{\"id\":\"p1\",\"name\":\"Design\"}"
                               ",{\"id\":\"p2\",\"name\":\"Build\"}]}}";
}

// The tracker screen in the application's window on a 1366x700 screen managed by openbox (the
// window with its frame is taller than the screen): the window stays inside the screen, the page
// scrolls to whatever has the focus, and every control is reached with Tab and used with Enter or
// Space, by Qt's own keyboard handling and by a screen-reader user's tools over AT-SPI.
class TestKeyboardAndShortScreen : public QObject {
    Q_OBJECT

    QProcess openbox;
    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<ProviderList> providers;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QtWindowManager> windows;
    QPointer<TrackerScreen> screen;
    QScrollArea *scroll = nullptr;

    TrackerProvider &tracker() { return *t->tracker; }
    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The window as the application makes it: a page in the scroll area, sized by the window
    // manager, first at the start size and then at the size the tracker screen asks for.
    void showWindow() {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Velmora Desktop"));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        windows = std::make_unique<QtWindowManager>(window.get());
        screen = new TrackerScreen(*providers, nullptr, windows.get());
        screen->setPalette(MyApp::themePalette());
        screen->setAutoFillBackground(true);
        scroll = makePageScrollArea(screen, window.get());
        layout->addWidget(scroll);
        WindowOptions options;
        options.size = options.minimumSize = options.maximumSize = QSize(360, 600);
        awaitTask(windows->waitUntilReadyToShow(options));
        awaitTask(windows->show());
        awaitTask(windows->focus());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(tracker().projectsLoaded());
        // The tracker screen asked for 360x700; with the frame that is more than the screen has.
        QTRY_VERIFY(window->frameGeometry().height() > window->geometry().height());
        QTRY_VERIFY2(screenArea().contains(window->frameGeometry()),
                     qPrintable(QStringLiteral("the window with its frame at %1,%2 %3x%4")
                                    .arg(window->frameGeometry().x())
                                    .arg(window->frameGeometry().y())
                                    .arg(window->frameGeometry().width())
                                    .arg(window->frameGeometry().height())));
    }

    // Tab from the current focus until it comes back; the widgets passed, in order.
    QList<QWidget *> tabCycle() {
        QList<QWidget *> seen;
        QWidget *first = QApplication::focusWidget();
        if (!first) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
            first = QApplication::focusWidget();
        }
        if (!first)
            return seen;
        seen << first;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            if (now == first)
                return seen;
            seen << now;
        }
        seen.clear(); // never came back around
        return seen;
    }

    // The part of `w` on screen, and whether all of it is: inside the screen and inside the
    // scroll area's visible part.
    bool fullyVisible(QWidget *w) {
        const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
        const QRect viewport(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
        return screenArea().contains(global) && viewport.contains(global);
    }

    void checkReachable(const QList<QWidget *> &cycle) {
        QVERIFY(!cycle.isEmpty());
        for (QWidget *w : cycle) {
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(fullyVisible(w),
                     qPrintable(w->accessibleName() + QStringLiteral(" is not all on screen")));
        }
    }

    bool shownNamed(const QString &accessibleName) const {
        const auto widgets = screen->findChildren<QWidget *>();
        return std::any_of(widgets.begin(), widgets.end(), [&](QWidget *w) {
            return w->accessibleName() == accessibleName && w->isVisible();
        });
    }

    static QStringList names(const QList<QWidget *> &widgets) {
        QStringList out;
        for (QWidget *w : widgets)
            out << w->accessibleName();
        return out;
    }

    QWidget *focusOn(const QString &accessibleName) {
        for (int i = 0; i < 40; ++i) {
            QWidget *now = QApplication::focusWidget();
            if (now && now->accessibleName() == accessibleName)
                return now;
            QTest::keyClick(now ? now : window.get(), Qt::Key_Tab);
        }
        return nullptr;
    }

    // Runs the AT-SPI driver while this process keeps answering on the accessibility bus.
    QList<QJsonObject> overAtSpi(const QStringList &commands) {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(QStringLiteral(VELMORA_DEBIAN_PYTHON),
                     QStringList{QStringLiteral(VELMORA_ATSPI_DRIVER),
                                 QString::number(QCoreApplication::applicationPid())} +
                         commands);
        QList<QJsonObject> answers;
        if (!driver.waitForStarted()) {
            qWarning() << "the AT-SPI driver did not start";
            return answers;
        }
        // An event loop of its own meanwhile: the driver's questions are answered from it.
        QSignalSpy finished(&driver, &QProcess::finished);
        if (!finished.wait(120000)) {
            qWarning() << "the AT-SPI driver did not finish";
            driver.kill();
            driver.waitForFinished();
            return answers;
        }
        const QList<QByteArray> lines = driver.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject answer = QJsonDocument::fromJson(line).object();
            if (answer.contains(QStringLiteral("error")))
                qWarning().noquote() << "AT-SPI driver:" << answer.value(QStringLiteral("error")).toString();
            answers << answer;
        }
        if (driver.exitCode() != 0)
            answers.clear();
        return answers;
    }

    void checkCycleOnScreen(const QJsonObject &answer, const QStringList &expectedNames) {
        const QJsonArray cycle = answer.value(QStringLiteral("cycle")).toArray();
        QStringList reached;
        for (const QJsonValue &entry : cycle) {
            const QJsonObject focused = entry.toObject();
            const QString name = focused.value(QStringLiteral("name")).toString();
            reached << name;
            const QJsonArray e = focused.value(QStringLiteral("extents")).toArray();
            const QRect extents(e.at(0).toInt(), e.at(1).toInt(), e.at(2).toInt(), e.at(3).toInt());
            QVERIFY2(screenArea().contains(extents),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 is off screen")
                                    .arg(name)
                                    .arg(extents.x())
                                    .arg(extents.y())
                                    .arg(extents.width())
                                    .arg(extents.height())));
        }
        for (const QString &name : expectedNames)
            QVERIFY2(reached.contains(name), qPrintable(name + QStringLiteral(" not reached; reached: ") +
                                                        reached.join(QStringLiteral(", "))));
    }

    static bool windowManagerRuns() {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        xprop.waitForFinished();
        return xprop.readAllStandardOutput().contains("window id");
    }

private slots:
    void initTestCase() {
        openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(openbox.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(windowManagerRuns(), 20000);
    }

    void cleanupTestCase() {
        openbox.terminate();
        openbox.waitForFinished();
    }

    void init() {
        t = std::make_unique<TrackerFixture>();
        QVERIFY(t->start());
        t->script.projectsAnswer = twoProjects;
        providers = std::make_unique<ProviderList>();
        providers->value<TrackerProvider>(*t->tracker);
        providers->value<SyncManager>(*t->sync);
    }

    void cleanup() {
        window.reset();
        windows.reset();
        providers.reset();
        t.reset();
    }

    void theScreenIsShort() { QCOMPARE(screenArea().size(), QSize(1366, 700)); }

    void theWindowStaysInsideTheScreenAndThePageScrolls() {
        showWindow();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(screenArea().contains(window->frameGeometry()));
        QVERIFY(window->height() < 700);
        QCOMPARE(window->maximumHeight(), window->height());
        // The page is taller than the room it has: it scrolls instead of being squeezed or cut.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0 ||
                    screen->height() <= scroll->viewport()->height());
        QVERIFY(screen->height() >= screen->minimumSizeHint().height());
    }

    void everyControlIsReachedAndUsedByKeyboard() {
        showWindow();
        if (QTest::currentTestFailed())
            return;
        QSignalSpy settings(screen.data(), &TrackerScreen::settingsRequested);

        // Idle: the gear and the project box (Start is inactive until a project is chosen).
        QList<QWidget *> idle = tabCycle();
        checkReachable(idle);
        QVERIFY(names(idle).contains(QStringLiteral("Settings")));
        QVERIFY(names(idle).contains(QStringLiteral("Choose project")));
        QWidget *gear = focusOn(QStringLiteral("Settings"));
        QVERIFY(gear);
        QTest::keyClick(gear, Qt::Key_Return);
        QTRY_COMPARE(settings.count(), 1);
        QTest::keyClick(gear, Qt::Key_Space);
        QTRY_COMPARE(settings.count(), 2);

        // The project list opens with Enter, its search field takes the focus, Tab goes on to
        // the projects, Enter picks one.
        QWidget *box = focusOn(QStringLiteral("Choose project"));
        QVERIFY(box);
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Search projects"));
        // The list's tiles come on screen with the next turn of the event loop.
        QTRY_VERIFY(shownNamed(QStringLiteral("Design")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Design"));
        QVERIFY(fullyVisible(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(tracker().selectedProject().has_value());

        QWidget *start = focusOn(QStringLiteral("Start Timer"));
        QVERIFY(start);
        QVERIFY(fullyVisible(start));
        QTest::keyClick(start, Qt::Key_Return);
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::active));

        // Running: every control, each inside the screen once it has the focus.
        QList<QWidget *> running = tabCycle();
        checkReachable(running);
        for (const QString &name : {QStringLiteral("Settings"), QStringLiteral("Collapse latest screenshot"),
                                    QStringLiteral("Pause"), QStringLiteral("End session")})
            QVERIFY2(names(running).contains(name), qPrintable(names(running).join(QStringLiteral(", "))));

        QWidget *toggle = focusOn(QStringLiteral("Collapse latest screenshot"));
        QTest::keyClick(toggle, Qt::Key_Space);
        QTRY_COMPARE(toggle->accessibleName(), QStringLiteral("Expand latest screenshot"));
        QTest::keyClick(toggle, Qt::Key_Return);
        QTRY_COMPARE(toggle->accessibleName(), QStringLiteral("Collapse latest screenshot"));

        QTest::keyClick(focusOn(QStringLiteral("Pause")), Qt::Key_Space);
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QTest::keyClick(focusOn(QStringLiteral("Resume")), Qt::Key_Return);
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QTest::keyClick(focusOn(QStringLiteral("End session")), Qt::Key_Return);
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::completed));
    }

    void valuesAndControlsOverAtSpi() {
        showWindow();
        if (QTest::currentTestFailed())
            return;
        // Idle, over AT-SPI: the running time's value, every control by Tab, all on screen; then a
        // project picked and the timer started with the keyboard alone.
        QList<QJsonObject> answers = overAtSpi(
            {QStringLiteral("read:Elapsed time: "), QStringLiteral("cycle"),
             QStringLiteral("focus:Choose project"), QStringLiteral("key:Return"),
             QStringLiteral("wait:Search projects"), QStringLiteral("wait:Design"), QStringLiteral("key:Tab"),
             QStringLiteral("key:Return"), QStringLiteral("focus:Start Timer"), QStringLiteral("key:Return"),
             QStringLiteral("wait:Pause")});
        QCOMPARE(answers.size(), 11);
        QCOMPARE(answers[0].value(QStringLiteral("read")).toString(),
                 QStringLiteral("Elapsed time: 00:00:00"));
        checkCycleOnScreen(answers[1], {QStringLiteral("Settings"), QStringLiteral("Choose project")});
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QCOMPARE(tracker().selectedProject()->name, std::optional<QString>(QStringLiteral("Design")));

        // The time runs: a screen reader reads the value, not just what it is.
        t->timers.advance(65s);
        QTRY_COMPARE(screen->findChild<QLabel *>(QStringLiteral("_TimerDisplay"))->text(),
                     QStringLiteral("00:01:05"));
        answers = overAtSpi({QStringLiteral("read:Elapsed time: "), QStringLiteral("read:Today: "),
                             QStringLiteral("read:Screenshots: "), QStringLiteral("cycle"),
                             QStringLiteral("focus:Collapse latest screenshot"), QStringLiteral("key:space"),
                             QStringLiteral("wait:Expand latest screenshot"), QStringLiteral("focus:Pause"),
                             QStringLiteral("key:space"), QStringLiteral("wait:Resume"),
                             QStringLiteral("focus:Resume"), QStringLiteral("key:Return"),
                             QStringLiteral("wait:Pause"), QStringLiteral("focus:End session"),
                             QStringLiteral("key:Return")});
        QCOMPARE(answers.size(), 15);
        QCOMPARE(answers[0].value(QStringLiteral("read")).toString(),
                 QStringLiteral("Elapsed time: 00:01:05"));
        QCOMPARE(answers[1].value(QStringLiteral("read")).toString(),
                 QStringLiteral("Today: ") + tracker().formattedTodayTotal());
        // The capture loop goes on meanwhile: the count read is one the screen has shown.
        const QString shots = answers[2].value(QStringLiteral("read")).toString();
        QVERIFY2(shots.startsWith(QStringLiteral("Screenshots: ")), qPrintable(shots));
        const int shown = shots.mid(13).toInt();
        QVERIFY2(shown >= 1 && shown <= int(tracker().screenshots().size()), qPrintable(shots));
        checkCycleOnScreen(answers[3],
                           {QStringLiteral("Settings"), QStringLiteral("Collapse latest screenshot"),
                            QStringLiteral("Pause"), QStringLiteral("End session")});
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::completed));
    }
};

QTEST_MAIN(TestKeyboardAndShortScreen)
#include "tst_keyboard_and_short_screen.moc"
