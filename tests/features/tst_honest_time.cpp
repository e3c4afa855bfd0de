#include "features/tracker/session_banners.h"
#include "features/tracker/tracker_screen.h"
#include "platform/logind_machine_state_watch.h"
#include "platform/provider_list.h"
#include "services/menu_bar_service.h"
#include "services/offline_session_store.h"

#include "fake_machine_state_watch.h"
#include "fake_notifier.h"
#include "fake_tray.h"
#include "recording_window_manager.h"
#include "tracker_fixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace velmora;
using namespace std::chrono_literals;

// systemd-logind as far as the application uses it: sleep inhibitors, PrepareForSleep, our
// session and its Lock; and, on the same connection, a desktop screen saver.
class FakeLogin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    static inline const QString managerPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_3");
    static inline const QString saverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

    struct Inhibitor {
        QStringList arguments;
        int readEnd = -1; // of a pipe whose write end went to the caller
    };
    QList<Inhibitor> inhibitors;
    QList<uint> askedPids;

    FakeLogin()
        : m_login(uniqueName(QStringLiteral("org.velmora.test.login"))),
          m_saverService(uniqueName(QStringLiteral("org.velmora.test.ScreenSaver"))) {}
    ~FakeLogin() override {
        m_login.bus().unregisterService(m_saverService);
        for (const Inhibitor &i : inhibitors)
            ::close(i.readEnd);
    }

    bool start() {
        return m_login.bus().isConnected() &&
               (m_login.bus().connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing) &&
               m_login.bus().registerObject(managerPath, this, QDBusConnection::ExportAllSlots) &&
               m_login.bus().registerService(m_login.service()) &&
               m_login.bus().registerService(m_saverService);
    }
    QString service() const { return m_login.service(); }
    QString saverService() const { return m_saverService; }

    // Whether every copy of inhibitor `index`'s descriptor was closed.
    bool released(qsizetype index) const {
        pollfd fd{inhibitors.at(index).readEnd, POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP);
    }

    void prepareForSleep(bool sleeping) {
        send(managerPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
             {sleeping});
    }

    // A sleep as logind makes it: announced, then the machine sleeps once every delay lock is
    // released or `maxDelay` has passed (InhibitDelayMaxSec, 5 s by default), whichever comes first:
    // a lock still held does not keep the machine awake. isAsleep() tells when it has gone.
    void sleepAfterDelay(std::chrono::milliseconds maxDelay) {
        m_asleep = false;
        m_sleptWithLockHeld = false;
        prepareForSleep(true);
        m_sleepClock.start();
        m_sleepCheck = std::make_unique<QTimer>();
        QObject::connect(m_sleepCheck.get(), &QTimer::timeout, this, [this, maxDelay] {
            bool allReleased = true;
            for (qsizetype i = 0; i < inhibitors.size(); ++i)
                allReleased = allReleased && released(i);
            if (!allReleased && m_sleepClock.elapsed() < maxDelay.count())
                return;
            m_sleptWithLockHeld = !allReleased;
            m_asleep = true;
            m_sleepCheck->stop();
        });
        m_sleepCheck->start(10);
    }
    bool isAsleep() const { return m_asleep; }
    bool sleptWithLockHeld() const { return m_sleptWithLockHeld; }
    void lockSession(bool lock) {
        send(sessionPath, QStringLiteral("org.freedesktop.login1.Session"),
             lock ? QStringLiteral("Lock") : QStringLiteral("Unlock"), {});
    }
    void screenSaverActive(bool active) {
        send(saverPath, QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
             {active});
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        const QDBusUnixFileDescriptor handed(ends[1]); // keeps a copy of its own
        ::close(ends[1]);
        inhibitors.append({{what, who, why, mode}, ends[0]});
        return handed;
    }
    QDBusObjectPath GetSessionByPID(uint pid) {
        askedPids << pid;
        return QDBusObjectPath(sessionPath);
    }

private:
    void send(const QString &path, const QString &interface, const QString &name, const QVariantList &args) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(args);
        m_login.bus().send(signal);
    }

    OwnConnection m_login;
    QString m_saverService;
    std::unique_ptr<QTimer> m_sleepCheck;
    QElapsedTimer m_sleepClock;
    bool m_asleep = false;
    bool m_sleptWithLockHeld = false;
};

class TestHonestTime : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeLogin> login;
    std::unique_ptr<FakeNotifier> notifier;
    std::unique_ptr<LogindMachineStateWatch> watch;
    std::unique_ptr<TrackerFixture> t;
    std::unique_ptr<ProviderList> providers;
    std::unique_ptr<TrackerScreen> screen;

    TrackerProvider &tracker() { return *t->tracker; }

    void startSession() {
        tracker().selectProject(t->project("p1", "Design"));
        awaitTask(tracker().start());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
    }

    void showScreen() {
        providers = std::make_unique<ProviderList>();
        providers->value<TrackerProvider>(*t->tracker);
        providers->value<SyncManager>(*t->sync);
        screen = std::make_unique<TrackerScreen>(*providers);
        screen->resize(360, 700);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
    }
    AutoPauseBanner *banner() { return screen->findChild<AutoPauseBanner *>(); }
    bool bannerShown() { return banner()->isVisibleTo(screen.get()); }
    void clickBannerResume() {
        auto *resume = banner()->findChild<QWidget *>(QStringLiteral("resumeAfterAutoPause"));
        QVERIFY(resume);
        QVERIFY(!resume->accessibleName().isEmpty());
        QTest::mouseClick(resume, Qt::LeftButton, {}, resume->rect().center());
    }

    // The server's answer to a pause waits for the test's releaseHeld().
    void holdPauseAnswers() {
        t->fx.server.setHandler([this](const TestHttpServer::Request &request) {
            TestHttpServer::Response response = t->answer(request);
            if (request.path().endsWith("/pause"))
                response.held = true;
            return response;
        });
    }

private slots:
    void init() { t = std::make_unique<TrackerFixture>(); }

    void cleanup() {
        screen.reset();
        providers.reset();
        t.reset();
        watch.reset();
        notifier.reset();
        login.reset();
    }

    void wallClockChangesNoDuration_data() {
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("shiftHours");
        QTest::newRow("online, clock forward") << false << 1;
        QTest::newRow("online, clock back") << false << -1;
        QTest::newRow("recorded here, clock forward") << true << 1;
        QTest::newRow("recorded here, clock back") << true << -1;
    }

    // Ten minutes, the wall clock set an hour off, five minutes, a pause with the clock set two
    // hours the other way, half an hour of pause, five more minutes: twenty minutes worked.
    void wallClockChangesNoDuration() {
        QFETCH(bool, local);
        QFETCH(int, shiftHours);
        QVERIFY(t->start());
        // Nobody touches the keyboard here: being away is another test's business.
        tracker().pauseSettings().setIdleLimit(std::nullopt);
        if (local)
            t->monitor->set(false);
        startSession();
        QCOMPARE(tracker().offlineSession().has_value(), local);
        const std::optional<QString> localId =
            local ? std::optional<QString>(tracker().offlineSession()->localId) : std::nullopt;

        t->timers.advance(10min);
        t->fx.clock.set(t->fx.clock.now() + std::chrono::hours(shiftHours));
        t->timers.advance(5min);
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(15min));
        QCOMPARE(tracker().formattedElapsed(), QStringLiteral("00:15:00"));
        QCOMPARE(tracker().displayedTodayTotal(), TrackerProvider::Duration(15min));
        QCOMPARE(tracker().formattedTodayTotal(), QStringLiteral("0h 15m"));
        // Online, the capture passes ran at the start and at ten minutes.
        if (!local)
            QCOMPARE(tracker().formattedLastScreenshot(),
                     std::optional<QString>(QStringLiteral("5 min ago")));
        QTRY_VERIFY(t->liveSession().has_value());
        QTRY_COMPARE(t->liveSession()->at("elapsedSeconds").get<qint64>(), qint64(15 * 60));

        awaitTask(tracker().pause());
        t->fx.clock.set(t->fx.clock.now() - std::chrono::hours(2 * shiftHours));
        t->timers.advance(30min);
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(15min));
        QCOMPARE(tracker().displayedTodayTotal(), TrackerProvider::Duration(15min));
        awaitTask(tracker().resume());
        t->timers.advance(5min);
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(20min));
        QTRY_COMPARE(t->liveSession()->at("elapsedSeconds").get<qint64>(), qint64(20 * 60));

        awaitTask(tracker().end());
        QCOMPARE(tracker().lastSessionTotal(), TrackerProvider::Duration(20min));
        QCOMPARE(tracker().todayTotal(), TrackerProvider::Duration(20min));
        QCOMPARE(tracker().formattedLastSessionTotal(), QStringLiteral("0h 20m"));
        if (localId) {
            const QList<OfflineSession> kept = OfflineSessionStore(t->fx.storage, t->fx.clock).loadAll();
            const auto recording = std::find_if(
                kept.begin(), kept.end(), [&](const OfflineSession &s) { return s.localId == *localId; });
            QVERIFY(recording != kept.end());
            QCOMPARE(recording->elapsedSeconds, qint64(20 * 60));
        }
    }

    void sleepAndLock_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("pauseWhenLocked");
        QTest::addColumn<QString>("explanation"); // empty: the session keeps running
        const QString asleep = QStringLiteral("Paused while your computer was asleep");
        const QString locked = QStringLiteral("Paused while your screen was locked");
        QTest::newRow("sleep") << "sleep" << true << asleep;
        QTest::newRow("sleep, lock switch off") << "sleep" << false << asleep;
        QTest::newRow("session lock") << "session lock" << true << locked;
        QTest::newRow("screen saver") << "screen saver" << true << locked;
        QTest::newRow("session lock, switch off") << "session lock" << false << QString();
        QTest::newRow("screen saver, switch off") << "screen saver" << false << QString();
    }

    // logind and a screen saver served by the test on its private bus, the real watch over them,
    // the real tracker against the loopback server, and the tracker screen.
    void sleepAndLock() {
        QFETCH(QString, event);
        QFETCH(bool, pauseWhenLocked);
        QFETCH(QString, explanation);
        login = std::make_unique<FakeLogin>();
        QVERIFY(login->start());
        notifier = std::make_unique<FakeNotifier>();
        QVERIFY(notifier->start());
        LogindMachineStateWatch::Config config;
        config.loginBus = QDBusConnection::sessionBus();
        config.loginService = login->service();
        config.desktopBus = QDBusConnection::sessionBus();
        config.screenSavers = {
            {login->saverService(), FakeLogin::saverPath, QStringLiteral("org.freedesktop.ScreenSaver")}};
        watch = std::make_unique<LogindMachineStateWatch>(config);
        watch->start();
        QTRY_VERIFY(watch->holdsSleepLock());
        QTRY_COMPARE(watch->sessionPath(), std::optional<QString>(FakeLogin::sessionPath));
        QCOMPARE(login->askedPids, QList<uint>{uint(::getpid())});
        QCOMPARE(login->inhibitors.size(), 1);
        QCOMPARE(login->inhibitors.first().arguments.first(), QStringLiteral("sleep"));
        QCOMPARE(login->inhibitors.first().arguments.last(), QStringLiteral("delay"));
        QVERIFY(!login->released(0));

        t->machine = watch.get();
        t->notificationService = notifier->service();
        QVERIFY(t->start());
        t->host.captureDenied = true;
        tracker().pauseSettings().setPausesWhenLocked(pauseWhenLocked);
        tracker().pauseSettings().setIdleLimit(std::nullopt);
        showScreen();
        startSession();
        QVERIFY(!bannerShown());
        t->timers.advance(10min);
        holdPauseAnswers();

        if (event == QLatin1String("sleep")) {
            login->prepareForSleep(true);
            QTRY_COMPARE(t->count("pause"), 1);
            QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
            // The machine waits for the server's answer to the pause.
            FakeTimers::settle();
            QVERIFY(!login->released(0));
            t->fx.server.releaseHeld();
            QTRY_VERIFY(login->released(0));
            QVERIFY(!watch->holdsSleepLock());
            QCOMPARE(notifier->bodies, QStringList{}); // nobody would see it now
            login->prepareForSleep(false);
            // Held again for the next sleep.
            QTRY_VERIFY(watch->holdsSleepLock());
            QCOMPARE(login->inhibitors.size(), 2);
            QVERIFY(!login->released(1));
        } else {
            QSignalSpy locked(watch.get(), &MachineStateWatch::locked);
            if (event == QLatin1String("session lock"))
                login->lockSession(true);
            else
                login->screenSaverActive(true);
            QTRY_COMPARE(locked.count(), 1);
            FakeTimers::settle();
            if (explanation.isEmpty()) {
                QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
                t->timers.advance(5min);
                QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(15min));
                QCOMPARE(t->count("pause"), 0);
                QVERIFY(!bannerShown());
                QCOMPARE(notifier->bodies, QStringList{});
                return;
            }
            QTRY_COMPARE(t->count("pause"), 1);
            t->fx.server.releaseHeld();
            QSignalSpy unlocked(watch.get(), &MachineStateWatch::unlocked);
            if (event == QLatin1String("session lock"))
                login->lockSession(false);
            else
                login->screenSaverActive(false);
            QTRY_COMPARE(unlocked.count(), 1);
        }

        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(10min));
        QTRY_VERIFY(bannerShown());
        QCOMPARE(banner()->text(), explanation);
        QTRY_COMPARE(notifier->bodies, QStringList{explanation});
        QCOMPARE(notifier->summaries, QStringList{QStringLiteral("Tracking paused")});

        // Nothing resumes by itself.
        t->timers.advance(1h);
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(10min));
        QCOMPARE(t->count("resume"), 0);

        clickBannerResume();
        QTRY_COMPARE(t->count("resume"), 1);
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        QVERIFY(!bannerShown());
        QCOMPARE(t->count("pause"), 1);
    }

    // The pause's request gets no answer before logind's delay is over: the machine sleeps with it
    // in flight (logind does not wait longer). After the night the pause reaches the server with
    // the time it was made, so the night is not counted, and the sleep lock is held again.
    void theMachineSleepsWithThePauseStillInFlight() {
        login = std::make_unique<FakeLogin>();
        QVERIFY(login->start());
        LogindMachineStateWatch::Config config;
        config.loginBus = QDBusConnection::sessionBus();
        config.loginService = login->service();
        config.desktopBus = QDBusConnection::sessionBus();
        watch = std::make_unique<LogindMachineStateWatch>(config);
        watch->start();
        QTRY_VERIFY(watch->holdsSleepLock());
        t->machine = watch.get();
        QVERIFY(t->start());
        t->host.captureDenied = true;
        startSession();
        t->timers.advance(10min);
        const DateTime pausedAt = t->fx.clock.now();
        holdPauseAnswers();

        login->sleepAfterDelay(300ms);
        QTRY_COMPARE(t->count("pause"), 1);
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QTRY_VERIFY(login->isAsleep());
        QVERIFY(login->sleptWithLockHeld());

        // The night. The request that was in flight never gets its answer.
        t->fx.clock.advance(8h);
        t->fx.server.setHandler(
            [this](const TestHttpServer::Request &request) { return t->answer(request); });
        login->prepareForSleep(false);
        QTRY_VERIFY(watch->holdsSleepLock());
        // The client gives up on the lost request and sends it again, after the night: it names
        // the time the pause was made.
        QTRY_COMPARE_WITH_TIMEOUT(tracker().pendingLifecycleCalls(), 0, 15000);
        const QByteArray expected = "occurredAt=" + TrackingApiImpl::queryTime(pausedAt).toUtf8();
        QByteArrayList pauses;
        for (const auto &request : t->fx.server.received()) {
            if (request.path().endsWith("/pause"))
                pauses << request.target;
        }
        QVERIFY2(pauses.last().contains(expected), pauses.last().constData());
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(10min));
    }

    void idle_data() {
        QTest::addColumn<int>("limitMinutes"); // 0: off, -1: the default, untouched
        QTest::addColumn<bool>("inputSource");
        QTest::addColumn<int>("expectedMinutes"); // 0: never paused
        QTest::newRow("5 minutes") << 5 << true << 5;
        QTest::newRow("default: 10 minutes") << -1 << true << 10;
        QTest::newRow("15 minutes") << 15 << true << 15;
        QTest::newRow("30 minutes") << 30 << true << 30;
        QTest::newRow("off") << 0 << true << 0;
        // No input monitoring: silence says nothing about the person.
        QTest::newRow("no input source") << 10 << false << 0;
    }

    void idle() {
        QFETCH(int, limitMinutes);
        QFETCH(bool, inputSource);
        QFETCH(int, expectedMinutes);
        t->idlePausing = true;
        QVERIFY(t->start());
        t->host.captureDenied = true;
        if (!inputSource)
            t->host.permissionAnswer = QStringLiteral("denied");
        if (limitMinutes >= 0)
            tracker().pauseSettings().setIdleLimit(
                limitMinutes ? std::optional<std::chrono::minutes>(limitMinutes) : std::nullopt);
        QCOMPARE(tracker().pauseSettings().idleLimit(),
                 limitMinutes ? std::optional<std::chrono::minutes>(limitMinutes < 0 ? 10 : limitMinutes)
                              : std::nullopt);
        showScreen();
        startSession();
        QTRY_VERIFY(t->host.input->sink.isActive());

        // A minute and a half of input, every half minute, then none.
        DateTime lastInputAt;
        for (int i = 0; i < 4; ++i) {
            if (inputSource) {
                t->host.sendInput(3, 1, 0, 2);
                FakeTimers::settle();
                lastInputAt = t->fx.clock.now();
            }
            t->timers.advance(30s);
        }
        if (!expectedMinutes) {
            // Well past the longest limit there is.
            t->timers.advance(45min);
            QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
            QCOMPARE(t->count("pause"), 0);
            QVERIFY(!bannerShown());
            return;
        }
        const std::chrono::minutes limit(expectedMinutes);
        t->timers.advance(limit - 30s - 1s);
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        t->timers.advance(1s);
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        // Counted up to the moment the limit was reached, not a second more.
        QCOMPARE(tracker().elapsed(), TrackerProvider::Duration(90s + limit));
        QTRY_COMPARE(t->count("pause"), 1);
        QVERIFY(tracker().autoPause().has_value());
        QCOMPARE(tracker().autoPause()->since, lastInputAt);

        t->timers.advance(1h);
        QCOMPARE(t->count("pause"), 1);

        // Whenever the person comes back, the screen says since when they were away.
        const QString at =
            QLocale().toString(QDateTime::fromMSecsSinceEpoch(lastInputAt.millisecondsSinceEpoch()).time(),
                               QLocale::ShortFormat);
        QVERIFY(bannerShown());
        QCOMPARE(banner()->text(), QStringLiteral("You were away since %1 — tracking paused").arg(at));
        clickBannerResume();
        QTRY_COMPARE(t->count("resume"), 1);
        QVERIFY(!bannerShown());

        // Watching starts over with the resumed session.
        QTRY_VERIFY(t->host.input->sink.isActive());
        t->timers.advance(limit - 1s);
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::active));
        t->timers.advance(1s);
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QTRY_COMPARE(t->count("pause"), 2);
    }

    void trayFollowsAPauseOnTheUsersBehalf_data() {
        QTest::addColumn<QString>("event");
        QTest::newRow("sleep") << "sleep";
        QTest::newRow("lock") << "lock";
    }

    void trayFollowsAPauseOnTheUsersBehalf() {
        QFETCH(QString, event);
        FakeMachineStateWatch machine;
        t->machine = &machine;
        QVERIFY(t->start());
        t->host.captureDenied = true;
        FakeTray tray;
        RecordingWindowManager windows;
        MenuBarService service(tray, [&windows]() -> WindowManager & { return windows; });
        service.attach(tracker());
        startSession();
        t->timers.advance(3s);
        QCOMPARE(tray.title, QStringLiteral("00:00:03"));

        if (event == QLatin1String("sleep")) {
            machine.sleep();
            // Held until the server has the pause.
            QVERIFY(machine.sleepDelayed());
            QTRY_VERIFY(!machine.sleepDelayed());
            QCOMPARE(t->count("pause"), 1);
            machine.wake();
        } else {
            machine.lock();
            QTRY_COMPARE(t->count("pause"), 1);
        }
        QCOMPARE(toString(tracker().status()), toString(TimerStatus::paused));
        QCOMPARE(tray.labels(), (QStringList{"00:00:03", "---", "Resume", "End Session…", "Open Velmora",
                                             "---", "Quit Velmora"}));
        t->timers.advance(10min);
        QCOMPARE(tray.title, QStringLiteral("00:00:03"));
        QCOMPARE(tray.toolTip, QStringLiteral("Velmora · 00:00:03"));

        tray.click(QStringLiteral("resume"));
        QTRY_COMPARE(t->count("resume"), 1);
        QCOMPARE(tray.labels(), (QStringList{"00:00:03", "---", "Pause", "End Session…", "Open Velmora",
                                             "---", "Quit Velmora"}));
        t->timers.advance(2s);
        QCOMPARE(tray.title, QStringLiteral("00:00:05"));
    }
};

QTEST_MAIN(TestHonestTime)
#include "tst_honest_time.moc"
