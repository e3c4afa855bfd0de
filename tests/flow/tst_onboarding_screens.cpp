#include "components/custom_button.h"
#include "components/loading_spinner.h"
#include "features/onboarding/monitoring_info_screen.h"
#include "features/onboarding/onboarding_screen.h"
#include "features/onboarding/onboarding_success_screen.h"
#include "features/permission/permission_request_screen.h"
#include "platform/page_view.h"

#include "flow_fixture.h"

#include <QTest>

using namespace velmora;

class TestOnboardingScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<FlowFixture> f;

    CustomButton *nextButton() const { return f->find<CustomButton>(QStringLiteral("nextButton")); }

private slots:
    void init() { f = std::make_unique<FlowFixture>(); }

    void cleanup() {
        if (f->navigator)
            f->settle();
        f.reset();
    }

    void threePressesReachTheSuccessScreen() {
        QVERIFY(f->start());
        auto *screen = new OnboardingScreen(f->providers);
        QVERIFY(f->show(screen));
        auto *bars = f->find<ProgressBars>(QStringLiteral("ProgressBars"));
        QCOMPARE(bars->barColor(0), QColor(0x61, 0x33, 0xD1));
        const QStringList labels{"Next", "Next", "Show me around"};
        for (int press = 0; press < 2; ++press) {
            QCOMPARE(nextButton()->text(), labels.at(press));
            QVERIFY(f->click("Next"));
            QVERIFY(f->navigator->isAnimating()); // the pages slide
            f->navigator->finishAnimations();
            QCOMPARE(screen->currentPage(), press + 1);
            QCOMPARE(bars->barColor(press + 1), ProgressBars::activeColor());
            QCOMPARE(bars->barColor(press), ProgressBars::inactiveColor());
            QCOMPARE(f->route(), QString("/OnboardingScreen"));
        }
        QCOMPARE(nextButton()->text(), QString("Show me around"));
        QVERIFY(f->click("Show me around"));
        QCOMPARE(f->route(), QString("/OnboardingSuccessScreen"));
        QCOMPARE(f->navigator->depth(), 1);
    }

    void swipingSetsThePage() {
        QVERIFY(f->start());
        auto *screen = new OnboardingScreen(f->providers);
        QVERIFY(f->show(screen));
        auto *view = f->find<PageView>(QStringLiteral("PageView"));
        const QPoint from(view->width() * 3 / 4, view->height() / 2);
        const QPoint to(view->width() / 4, view->height() / 2);
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        f->navigator->finishAnimations();
        QCOMPARE(screen->currentPage(), 1);
        QCOMPARE(nextButton()->text(), QString("Next"));
    }

    void skipIntroGoesStraightToSuccess() {
        QVERIFY(f->start());
        QVERIFY(f->show(new OnboardingScreen(f->providers)));
        QVERIFY(f->click("Skip intro"));
        QCOMPARE(f->route(), QString("/OnboardingSuccessScreen"));
    }

    void successGreetsTheUserOfThisRun() {
        QVERIFY(f->start());
        // Nobody signed in during this run (the sign-in was in an earlier one).
        QVERIFY(f->show(new OnboardingSuccessScreen(f->providers)));
        QCOMPARE(f->find<QLabel>(QStringLiteral("greetingLabel"))->accessibleName(),
                 QString("You're all set, User!"));
        AuthUser user;
        user.firstName = QStringLiteral("<b>Ana</b>");
        QCOMPARE(OnboardingSuccessScreen::_greetedName(&user), QString("<b>Ana</b>"));

        QVERIFY(f->click("Take another look around"));
        QCOMPARE(f->route(), QString("/OnboardingScreen"));
        QCOMPARE(f->navigator->depth(), 1);
    }

    void startTrackingGoesThroughTheMonitoringInformationOnce() {
        QVERIFY(f->start());
        QVERIFY(f->show(new OnboardingSuccessScreen(f->providers)));
        QVERIFY(f->click("Start tracking"));
        QCOMPARE(f->route(), QString("/MonitoringInfoScreen"));
        QCOMPARE(f->find<QWidget>(QStringLiteral("MonitoringInfoScreen"))
                     ->findChildren<QWidget *>(QStringLiteral("MonitorCard"))
                     .size(),
                 4);
        QVERIFY(f->click("I understand, continue"));
        QTRY_COMPARE(f->route(), QString("/TrackerScreen"));
        QCOMPARE(f->navigator->depth(), 1);
        QVERIFY(f->t.fx.session.hasSeenMonitoringInfo());
        f->settle();

        // From now on "Start tracking" goes straight to the tracker.
        f->navigator->replaceAll(new OnboardingSuccessScreen(f->providers), Transition::none);
        QVERIFY(f->click("Start tracking"));
        QCOMPARE(f->route(), QString("/TrackerScreen"));
        QCOMPARE(f->history.count("/MonitoringInfoScreen"), 1);
    }

    void permissionCardsFollowTheProvider_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("notificationServer");
        QTest::addColumn<int>("checks");
        QTest::addColumn<bool>("warning");
        QTest::newRow("all four granted") << "granted" << true << 4 << false;
        QTest::newRow("notifications missing") << "granted" << false << 3 << true;
        QTest::newRow("none granted") << "denied" << false << 0 << true;
    }

    void permissionCardsFollowTheProvider() {
        QFETCH(QString, answer);
        QFETCH(bool, notificationServer);
        QFETCH(int, checks);
        QFETCH(bool, warning);
        QVERIFY(f->start(notificationServer));
        f->t.host.permissionAnswer = answer;
        QVERIFY(f->show(new PermissionRequestScreen(f->providers)));
        QTRY_COMPARE(toString(f->permissions->state()), toString(ViewState::DataFetched));
        int shownChecks = 0;
        for (const auto &card : PermissionRequestScreen::_cards()) {
            const QString key = toString(card.permission).section('.', -1);
            auto *frame = f->find<QWidget>(QStringLiteral("permissionCard_") + key);
            QVERIFY(frame);
            QCOMPARE(frame->findChild<QLabel *>(QStringLiteral("tag"))->text(), QString("REQUIRED"));
            const bool granted = frame->findChild<QLabel *>(QStringLiteral("grantedMark"))->isVisible();
            shownChecks += granted ? 1 : 0;
            QCOMPARE(f->find<CustomButton>(QStringLiteral("grantButton_") + key)->isVisible(), !granted);
        }
        QCOMPARE(shownChecks, checks);
        QCOMPARE(f->find<QLabel>(QStringLiteral("permissionWarning"))->isVisible(), warning);
        // "Continue" leaves whatever the statuses.
        QVERIFY(f->click("Continue"));
        QCOMPARE(f->route(), QString("/OnboardingScreen"));
    }

    void grantTwiceSendsOneRequest() {
        QVERIFY(f->start(false));
        f->t.host.permissionAnswer = QStringLiteral("denied");
        QVERIFY(f->show(new PermissionRequestScreen(f->providers)));
        QTRY_COMPARE(toString(f->permissions->state()), toString(ViewState::DataFetched));
        auto *grant = f->find<CustomButton>(QStringLiteral("grantButton_screenCapture"));
        QCOMPARE(grant->accessibleName(), QString("Grant Screen Capture"));
        QTest::mouseClick(grant, Qt::LeftButton, {}, grant->rect().center());
        QVERIFY(f->permissions->isPending(AppPermission::screenCapture));
        QVERIFY((FlowFixture::contentSpinner<CustomButton, LoadingSpinner>(grant)->isVisible()));
        QVERIFY(!grant->isActive());
        QTest::mouseClick(grant, Qt::LeftButton, {}, grant->rect().center());
        QTRY_VERIFY(!f->permissions->isPending(AppPermission::screenCapture));
        QCOMPARE(f->t.host.permissionCalls.count("requestScreenCapture"), 1);
        // Refused: the button is there again.
        QVERIFY(grant->isActive());
        QVERIFY(!(FlowFixture::contentSpinner<CustomButton, LoadingSpinner>(grant)->isVisible()));
    }

    void continueFollowsTheMonitoringFlag_data() {
        QTest::addColumn<bool>("seen");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("depth");
        QTest::newRow("not yet confirmed") << false << "/OnboardingScreen" << 2;
        QTest::newRow("confirmed before") << true << "/TrackerScreen" << 1;
    }

    void continueFollowsTheMonitoringFlag() {
        QFETCH(bool, seen);
        QFETCH(QString, route);
        QFETCH(int, depth);
        QVERIFY(f->start());
        if (seen)
            QVERIFY(awaitTask(f->t.fx.session.markMonitoringInfoSeen()));
        f->navigator->push(new QWidget(), Transition::none); // something below it
        f->navigator->push(new PermissionRequestScreen(f->providers), Transition::none);
        f->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
        QVERIFY(f->click("Continue"));
        QCOMPARE(f->route(), route);
        QCOMPARE(f->navigator->depth(), depth);
    }
};

QTEST_MAIN(TestOnboardingScreens)
#include "tst_onboarding_screens.moc"
