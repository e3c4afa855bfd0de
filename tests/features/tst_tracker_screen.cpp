#include "components/custom_button.h"
#include "features/tracker/project_picker.h"
#include "features/tracker/session_banners.h"
#include "features/tracker/tracker_look.h"
#include "features/tracker/tracker_screen.h"
#include "my_app.h"
#include "platform/provider_list.h"
#include "shared/app_colors.h"

#include "recording_window_manager.h"
#include "tracker_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
// Counts the layouts asked for while it watches.
struct LayoutWatch : QObject {
    int requests = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        requests += event->type() == QEvent::LayoutRequest;
        return false;
    }
};

const QByteArray threeProjects =
    "{\"success\":true,\"data\":{\"projects\":[{\"id\":\"p1\",\"name\":\"Design\"},"
    "{\"id\":\"p2\",\"name\":\"UI design\"},{\"id\":\"p3\"}]}}";
} // namespace

class TestTrackerScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<ProviderList> providers;
    std::unique_ptr<RecordingWindowManager> windows;
    std::unique_ptr<TrackerScreen> screen;

    TrackerProvider &tracker() { return *t->tracker; }

    template <typename T = QWidget> T *find(const QString &name) {
        T *found = screen->findChild<T *>(name);
        if (!found)
            qWarning() << "no widget named" << name;
        return found;
    }
    QString text(const QString &name) { return find<QLabel>(name)->text(); }
    bool shown(const QString &name) { return find(name)->isVisibleTo(screen.get()); }
    void click(const QString &name) {
        QWidget *w = find(name);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }

    void showScreen() {
        screen = std::make_unique<TrackerScreen>(*providers, nullptr, windows.get());
        screen->resize(360, 700);
        screen->setPalette(MyApp::themePalette());
        screen->setAutoFillBackground(true);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QTRY_VERIFY(tracker().projectsLoaded());
    }

    void savePicture(const QString &state) {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
        QDir().mkpath(folder);
        QApplication::processEvents();
        QVERIFY(screen->grab().save(folder + QStringLiteral("/tracker_") + state + QStringLiteral(".png")));
    }

private slots:
    void init() {
        t = std::make_unique<TrackerFixture>();
        QVERIFY(t->start());
        t->script.projectsAnswer = threeProjects;
        providers = std::make_unique<ProviderList>();
        providers->value<TrackerProvider>(*t->tracker);
        providers->value<SyncManager>(*t->sync);
        windows = std::make_unique<RecordingWindowManager>();
    }

    void cleanup() {
        screen.reset();
        providers.reset();
        t.reset();
    }

    void firstFrameAndRemoval() {
        showScreen();
        const QStringList shown{"resizable yes", "min 360x100", "max 360x4000", "size 360x700",
                                "min 360x700",   "max 360x700", "resizable no"};
        QTRY_COMPARE(windows->calls, shown);
        QCOMPARE(t->count("projects"), 1);
        windows->calls.clear();
        screen.reset();
        QTRY_COMPARE(windows->calls,
                     (QStringList{"resizable yes", "min 360x100", "max 360x4000", "size 360x600",
                                  "min 360x600", "max 360x600", "resizable no"}));
    }

    void idle() {
        t->script.projectsAnswer = "{\"success\":true,\"data\":{\"projects\":[]}}";
        screen = std::make_unique<TrackerScreen>(*providers, nullptr, windows.get());
        // Before the first load has finished: no note, even with an empty list.
        QVERIFY(!find("_NoProjectsNote")->isVisibleTo(screen.get()));
        screen->show();
        QTRY_VERIFY(tracker().projectsLoaded());
        QVERIFY(shown("_NoProjectsNote"));
        QCOMPARE(text("_StatusIndicator"), QStringLiteral("Ready to track"));
        QCOMPARE(text("_TimerDisplay"), QStringLiteral("00:00:00"));
        QCOMPARE(text("subtitle"), QStringLiteral("Start your session"));
        QCOMPARE(text("selectedProjectName"), QStringLiteral("No project selected"));
        QVERIFY(!shown("_LatestScreenshotPanel"));
        auto *start = find<CustomButton>("startTimer");
        QVERIFY(!start->isActive());
        // Any start, even one refused at once, tells the screen so before it returns.
        QSignalSpy trackerChanges(&tracker(), &TrackerProvider::changed);
        click("startTimer");
        QCOMPARE(trackerChanges.count(), 0);
        QCOMPARE(t->count("start"), 0);
        QCOMPARE(text("todayValue"), QStringLiteral("0h 00m"));
        QCOMPARE(text("screenshotsValue"), QStringLiteral("0"));
        savePicture("idle");
    }

    void startSpinsUntilTheServerAnswers() {
        t->script.holdStarts = true;
        t->host.captureDenied = true;
        showScreen();
        tracker().selectProject(t->project("p1", "Design"));
        auto *start = find<CustomButton>("startTimer");
        QVERIFY(start->isActive());
        click("startTimer");
        QVERIFY(tracker().isStarting());
        QVERIFY(!start->isActive());
        QVERIFY(start->isLoading());
        click("startTimer");                                  // a second tap while starting does nothing
        QVERIFY(!start->contentWidget()->isVisibleTo(start)); // only the spinner
        QTRY_COMPARE(t->fx.server.heldCount(), 1);
        QVERIFY(start->isLoading());
        t->fx.server.releaseHeld();
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QCOMPARE(t->count("start"), 1);
        // Before the first screenshot: a dash and the placeholder. The tracker notifies only after
        // it has read the profile, a moment after its status turned active.
        QTRY_VERIFY(shown("_LatestScreenshotPanel"));
        QCOMPARE(text("lastScreenshotLabel"), QStringLiteral("—"));
        QVERIFY(!find("startTimer")->isVisibleTo(screen.get()));
        QVERIFY(shown("pauseTimer"));
        QVERIFY(shown("_EndButton"));
    }

    void activePausedCompleted() {
        showScreen();
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QTRY_COMPARE(text("screenshotsValue"), QStringLiteral("1"));
        QCOMPARE(text("_StatusIndicator"), QStringLiteral("Tracking · Active"));
        QVERIFY(text("subtitle").startsWith("Started at "));
        QCOMPARE(text("lastScreenshotLabel"), QStringLiteral("0 sec ago"));
        t->timers.advance(65s);
        QCOMPARE(text("_TimerDisplay"), QStringLiteral("00:01:05"));
        QCOMPARE(text("lastScreenshotLabel"), QStringLiteral("1 min ago"));
        QCOMPARE(text("todayValue"), QStringLiteral("0h 01m"));
        savePicture("active");

        // The panel folds and stays folded while the session goes on.
        click("toggleLatestScreenshot");
        QVERIFY(!shown("latestScreenshotImage"));
        QCOMPARE(find("toggleLatestScreenshot")->accessibleName(),
                 QStringLiteral("Expand latest screenshot"));

        click("pauseTimer");
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QCOMPARE(text("subtitle"), QStringLiteral("Timer paused"));
        QCOMPARE(text("_StatusIndicator"), QStringLiteral("Paused · On break"));
        QCOMPARE(find<QLabel>("_TimerDisplay")->palette().color(QPalette::WindowText), attentionColor);
        QVERIFY(!shown("latestScreenshotImage"));
        click("toggleLatestScreenshot");
        QCOMPARE(text("lastScreenshotLabel"), QStringLiteral("—"));
        QVERIFY(shown("resumeTimer"));
        savePicture("paused");

        click("_EndButton");
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::completed));
        QCOMPARE(screen->findChild<QStackedWidget *>()->currentWidget()->objectName(),
                 QStringLiteral("_CompletedView"));
        QVERIFY(shown("footer"));
        QVERIFY(shown("_ProjectSelector"));
        QCOMPARE(text("greeting"), QStringLiteral("Great work today, User!"));
        const auto cards = find("_CompletedView")->findChildren<QLabel *>("value");
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards[0]->text(), QStringLiteral("0h 01m"));
        QCOMPARE(cards[1]->text(), text("screenshotsValue")); // the footer's count
        savePicture("completed");

        // Continuing shows the timer again, with a fresh, unfolded panel.
        click("_RestartButton");
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QVERIFY(shown("latestScreenshotImage"));
        awaitTask(tracker().end());
        click("submitTimesheet");
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::idle));
    }

    void refusedStartSaysWhy() {
        showScreen();
        t->monitor->online = false; // fetch nothing more; the start below is refused by the sync guard
        tracker().selectProject(t->project("p1", "Design"));
        t->script.holdStarts = true; // the upload's start, until the refusal has been seen
        OfflineSession earlier;
        earlier.localId = "local_1";
        earlier.projectId = "p1";
        earlier.startedAt = t->fx.clock.now().toLocal();
        earlier.status = OfflineSessionStatus::pendingSync;
        awaitTask(OfflineSessionStore(t->fx.storage, t->fx.clock).upsert(earlier));
        auto syncing = t->sync->sync();
        QVERIFY(shown("_SyncProgressBanner"));
        QCOMPARE(text("syncProgressLine"), QStringLiteral("Session 1 of 1 · Preparing upload…"));
        QCOMPARE(find<QProgressBar>("syncProgressBar")->maximum(), 0); // no value: it runs
        click("startTimer");
        QTRY_VERIFY(shown("trackerError"));
        QCOMPARE(text("trackerError"),
                 QStringLiteral("Syncing earlier offline work — try again in a moment"));
        QTRY_COMPARE(t->fx.server.heldCount(), 1);
        t->fx.server.releaseHeld();
        awaitTask(std::move(syncing));
        QTRY_VERIFY(!shown("_SyncProgressBanner"));
    }

    void syncProgress_data() {
        QTest::addColumn<qint64>("uploaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("line");
        QTest::newRow("4 of 10") << qint64(4) << qint64(10)
                                 << "Session 2 of 3 · 4 of 10 screenshots uploaded";
        QTest::newRow("no screenshots") << qint64(0) << qint64(0) << "Session 2 of 3 · Preparing upload…";
    }

    void syncProgress() {
        QFETCH(qint64, uploaded);
        QFETCH(qint64, total);
        QFETCH(QString, line);
        QCOMPARE(SyncProgressBanner::progressLine(2, 3, uploaded, total), line);
        QCOMPARE(SyncProgressBanner::progressValue(uploaded, total), total > 0 ? 0.4 : -1.0);
    }

    void unendedSessionBanner() {
        t->script.starts = {
            EndpointServerFixture::answer(409, "{\"message\":\"You already have a running timer\"}")};
        t->host.captureDenied = true;
        showScreen();
        tracker().selectProject(t->project("p1", "Design"));
        QVERIFY(!shown("_UnendedSessionBanner"));
        awaitTask(tracker().start());
        QVERIFY(shown("_UnendedSessionBanner"));
        QVERIFY(!shown("trackerError"));
        click("resumeUnended");
        QVERIFY(!shown("_UnendedSessionBanner")); // gone with the tap
        QTRY_COMPARE(toString(tracker().status()), toString(TimerStatus::active));

        awaitTask(tracker().end());
        awaitTask(tracker().submitTimesheet());
        t->script.starts = {
            EndpointServerFixture::answer(409, "{\"message\":\"You already have a running timer\"}")};
        awaitTask(tracker().start());
        QVERIFY(shown("_UnendedSessionBanner"));
        click("dismissUnended");
        QVERIFY(!shown("_UnendedSessionBanner"));
        QCOMPARE(find("dismissUnended")->accessibleName(), QStringLiteral("Dismiss"));
    }

    void picker() {
        showScreen();
        auto *selector = find<ProjectSelector>("_ProjectSelector");
        QVERIFY(!shown("_ProjectPanel"));
        click("projectBox");
        QVERIFY(selector->isOpen());
        QVERIFY(shown("_ProjectPanel"));
        auto tiles = screen->findChildren<QWidget *>("_ProjectTile");
        QCOMPARE(tiles.size(), 3);
        QCOMPARE(tiles[2]->accessibleName(), QStringLiteral("—")); // a project without a name

        auto *search = find<QLineEdit>("projectSearch");
        QTest::keyClicks(search, "zzz");
        QCOMPARE(tracker().searchQuery(), QStringLiteral("zzz"));
        QVERIFY(shown("projectsMessage"));
        QCOMPARE(text("projectsMessage"), QStringLiteral("No projects found"));
        click("projectBox"); // closing forgets the search
        QVERIFY(search->text().isEmpty());
        QCOMPARE(tracker().searchQuery(), QString());

        click("projectBox");
        QTest::keyClicks(search, "des");
        tiles = screen->findChildren<QWidget *>("_ProjectTile");
        QCOMPARE(tiles.size(), 2);
        QTest::mouseClick(tiles[1], Qt::LeftButton, {}, tiles[1]->rect().center());
        QCOMPARE(tracker().selectedProject()->id, std::optional<QString>("p2"));
        QVERIFY(!selector->isOpen());
        QCOMPARE(tracker().searchQuery(), QString());
        QCOMPARE(text("selectedProjectName"), QStringLiteral("UI design"));

        // Choosing the selected one again keeps it; its tile carries the check mark.
        click("projectBox");
        tiles = screen->findChildren<QWidget *>("_ProjectTile");
        QVERIFY(tiles[1]->property("selected").toBool());
        QVERIFY(tiles[1]->findChild<QLabel *>("selectedCheck"));
        QTest::mouseClick(tiles[1], Qt::LeftButton, {}, tiles[1]->rect().center());
        QCOMPARE(tracker().selectedProject()->id, std::optional<QString>("p2"));

        // A failed load without a cache shows the tracker's message.
        t->script.projectsStatus = 500;
        awaitTask(t->fx.storage.remove(QStringLiteral("cached_projects")));
        awaitTask(tracker().fetchProjects());
        click("projectBox");
        QCOMPARE(text("projectsMessage"), QStringLiteral("Could not load projects"));
    }

    // The clock of a running session changes the screen every second; the open list stays as it
    // is, so the row someone moved to with the keyboard keeps the focus.
    void projectRowKeepsFocusWhileTheClockTicks() {
        showScreen();
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QTRY_COMPARE(text("screenshotsValue"), QStringLiteral("1"));
        QApplication::setActiveWindow(screen.get());
        click("projectBox");
        const auto tiles = screen->findChildren<QWidget *>("_ProjectTile");
        QCOMPARE(tiles.size(), 3);
        QPointer<QWidget> row = tiles[1];
        row->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), row.data());

        QSignalSpy announced(&tracker(), &TrackerProvider::changed);
        t->timers.advance(1s);
        QVERIFY(!announced.isEmpty());
        QCOMPARE(text("_TimerDisplay"), QStringLiteral("00:00:01"));
        QVERIFY(row);
        QCOMPARE(QApplication::focusWidget(), row.data());
        QCOMPARE(screen->findChildren<QWidget *>("_ProjectTile"), tiles);

        // A change in what the list shows still shows: the selected project's check mark moves.
        QTest::keyClick(row, Qt::Key_Return);
        QCOMPARE(tracker().selectedProject()->id, std::optional<QString>("p2"));
        click("projectBox");
        const auto after = screen->findChildren<QWidget *>("_ProjectTile");
        QCOMPARE(after.size(), 3);
        QVERIFY(!after[0]->property("selected").toBool());
        QVERIFY(after[1]->property("selected").toBool());
    }

    void aSecondRedrawsTheClockAlone() {
        showScreen();
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QTRY_COMPARE(text("screenshotsValue"), QStringLiteral("1"));
        // Past the first minute, a second changes the clock and nothing else shown.
        t->timers.advance(65s);
        QApplication::processEvents();
        auto *clock = find<QLabel>("_TimerDisplay");
        const QRect clockPlace = clock->geometry();
        const qint64 toggleIcon = find<QAbstractButton>("toggleLatestScreenshot")->icon().cacheKey();

        LayoutWatch layouts;
        qApp->installEventFilter(&layouts);
        t->timers.advance(1s);
        QApplication::processEvents();
        qApp->removeEventFilter(&layouts);

        QCOMPARE(text("_TimerDisplay"), QStringLiteral("00:01:06"));
        QCOMPARE(clock->accessibleName(), QStringLiteral("Elapsed time: 00:01:06"));
        QCOMPARE(find("todayValue")->accessibleName(), QStringLiteral("Today: 0h 01m"));
        // No layout is done again for the new time, and the icons are not drawn again.
        QCOMPARE(layouts.requests, 0);
        QCOMPARE(clock->geometry(), clockPlace);
        QCOMPARE(find<QAbstractButton>("toggleLatestScreenshot")->icon().cacheKey(), toggleIcon);

        // A clock past 99 hours is one digit longer: it gets the room it needs.
        tracker_look::setTickingText(clock, QStringLiteral("100:00:00"));
        QCOMPARE(clock->size(), clock->sizeHint());
        QVERIFY(clock->width() > clockPlace.width());
    }

    void serverTextIsShownAsText() {
        // A project name that is markup, with an image that would read a local file.
        const QString name = QStringLiteral("<b>x</b><img src=file:///etc/hostname>");
        t->script.projectsAnswer =
            "{\"success\":true,\"data\":{\"projects\":[{\"id\":\"p9\",\"name\":\"<b>x</b><img "
            "src=file:///etc/hostname>\"}]}}";
        awaitTask(tracker().fetchProjects());
        showScreen();
        tracker().selectProject(t->project("p9", name));
        // Shown as it is (cut at the end to fit), never read as markup.
        QTRY_VERIFY(text("selectedProjectName").startsWith(QStringLiteral("<b>x</b><img src=")));
        auto *selected = find<QLabel>("selectedProjectName");
        QCOMPARE(selected->textFormat(), Qt::PlainText);
        // Its tooltip shows the characters too: escaped, never an image.
        QVERIFY(!selected->toolTip().contains(QStringLiteral("<img")));
        QVERIFY(selected->toolTip().contains(QStringLiteral("&lt;img")));
        click("projectBox");
        QTRY_COMPARE(screen->findChildren<QWidget *>("_ProjectTile").size(), 1);
        const auto tiles = screen->findChildren<QWidget *>("_ProjectTile");
        for (QLabel *label : tiles[0]->findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue;
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(name.startsWith(label->text().left(5)));
        }
    }

    void everyControlHasAName() {
        showScreen();
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        for (QAbstractButton *button : screen->findChildren<QAbstractButton *>()) {
            if (button->isVisibleTo(screen.get()))
                QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        }
        QCOMPARE(find("settingsButton")->accessibleName(), QStringLiteral("Settings"));
        QCOMPARE(find("_EndButton")->accessibleName(), QStringLiteral("End session"));
    }
};

QTEST_MAIN(TestTrackerScreen)
#include "tst_tracker_screen.moc"
