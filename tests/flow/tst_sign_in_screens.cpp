#include "components/custom_button.h"
#include "components/loading_spinner.h"
#include "features/authentication/auth_confirmation_screen.h"
#include "features/authentication/auth_success_screen.h"
#include "features/authentication/authentication_screen.h"

#include "flow_fixture.h"
#include "log_capture.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;

class TestSignInScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<FlowFixture> f;
    std::unique_ptr<LogCapture> log;

    int count(const QByteArray &endpoint) const {
        int n = 0;
        for (const auto &r : f->t.fx.server.received())
            n += r.path().endsWith(endpoint) ? 1 : 0;
        return n;
    }

    // The sign-in screen with the confirmation screen pushed over it by a press of the button. A
    // quick poll answer may move on from it before the test looks, so every route shown is noted.
    void reachConfirmation() {
        QVERIFY(f->show(new AuthenticationScreen(f->providers)));
        QStringList shown;
        QObject context;
        QObject::connect(f->navigator, &Navigator::routesChanged, &context,
                         [&shown, this] { shown << f->route(); });
        QVERIFY(f->click("Sign in to your account"));
        QTRY_VERIFY(shown.contains(QStringLiteral("/AuthConfirmationScreen")));
    }

private slots:
    void init() {
        log = std::make_unique<LogCapture>();
        f = std::make_unique<FlowFixture>();
        QVERIFY(f->start());
        awaitTask(f->t.fx.session.clearAuthSession());
    }

    void cleanup() {
        // No sign-in run may outlive the test.
        QTRY_VERIFY(!f->auth->isStarting() && !f->auth->isPolling());
        f->settle();
        f.reset();
        const QString all = log->all();
        QVERIFY2(!all.contains("dev-flow-secret"), "the device code reached the log");
        QVERIFY2(!all.contains("tok-flow-approved"), "the token reached the log");
        log.reset();
    }

    void signInButtonTwiceStartsOneFlow() {
        // Both answers wait for the test, so each screen is seen for as long as it looks.
        f->signIn.holdInit = true;
        f->signIn.polls = {"{\"status\":\"consumed\"}"};
        f->signIn.holdPolls = true;
        TestHttpServer &server = f->t.fx.server;
        QVERIFY(f->show(new AuthenticationScreen(f->providers)));
        auto *button = f->find<CustomButton>(QStringLiteral("signInButton"));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // While it starts the button shows the spinner and takes no taps.
        QVERIFY(f->auth->isStarting());
        QVERIFY((FlowFixture::contentSpinner<CustomButton, LoadingSpinner>(button)->isVisible()));
        QVERIFY(!button->isActive());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTRY_COMPARE(server.heldCount(), 1); // the start's answer
        QVERIFY(f->auth->isStarting());
        server.releaseHeld();
        QTRY_COMPARE(f->route(), QString("/AuthConfirmationScreen"));
        // The first poll is sent after the start's answer: a second start, asked for before
        // that answer, would be in by now.
        QTRY_COMPARE(server.heldCount(), 1);
        QCOMPARE(count("/auth/desktop/init"), 1);
        QCOMPARE(f->opener->opened.size(), 1);
        QCOMPARE(f->navigator->routeNames(),
                 QStringList({"/AuthenticationScreen", "/AuthConfirmationScreen"}));
        // The flow ends on the server's refusal and comes back to the sign-in screen.
        server.releaseHeld();
        QTRY_COMPARE(f->route(), QString("/AuthenticationScreen"));
        QCOMPARE(f->navigator->snackBarText(), QString("Sign-in session no longer valid"));
        QCOMPARE(f->history.count("/AuthConfirmationScreen"), 1);
        QVERIFY(button->isActive());
    }

    void aFailedStartShowsWhy() {
        f->signIn.initData = "{\"userCode\":\"ABCD\"}"; // no device code
        QVERIFY(f->show(new AuthenticationScreen(f->providers)));
        QVERIFY(f->click("Sign in to your account"));
        QTRY_COMPARE(f->navigator->snackBarText(), QString("Failed to start sign-in"));
        QCOMPARE(f->route(), QString("/AuthenticationScreen"));
        QVERIFY(f->click("Continue with SSO")); // offered, does nothing
        QCOMPARE(f->navigator->depth(), 1);
    }

    void cancelGoesBackAndTheLatePollIsIgnored() {
        f->signIn.polls = {"{\"status\":\"expired\"}"};
        f->signIn.holdPolls = true;
        reachConfirmation();
        QTRY_COMPARE(count("/auth/desktop/poll"), 1); // the poll is on its way
        QTRY_COMPARE(f->t.fx.server.heldCount(), 1);  // and its answer waits
        QVERIFY(f->click("Cancel"));
        QCOMPARE(f->route(), QString("/AuthenticationScreen"));
        QVERIFY(f->auth->isCancelled());
        // The answer still arrives and the provider records it; the screens stay as they are.
        QSignalSpy routes(f->navigator, &Navigator::routesChanged);
        f->t.fx.server.releaseHeld();
        QTRY_COMPARE(f->auth->signInError().value_or(QString()), QString("Sign-in timed out"));
        // The provider's poll ended with that, and the confirmation screen's wait for it ended at
        // the same moment (an ended task resumes whoever awaits it there and then): whatever the
        // screens were to do about it is done.
        QVERIFY(!f->auth->isPolling());
        QCOMPARE(routes.count(), 0);
        QCOMPARE(f->route(), QString("/AuthenticationScreen"));
        QCOMPARE(f->navigator->depth(), 1);
        QCOMPARE(f->navigator->snackBarText(), QString());
    }

    void anExpiringCodeEndsWithTimedOut() {
        f->signIn.initData = "{\"deviceCode\":\"dev-flow-secret\",\"userCode\":\"WXYZ-1234\","
                             "\"verificationUri\":\"https://v.example/device\",\"expiresInSeconds\":6}";
        f->signIn.polls = {"{\"status\":\"pending\"}"};
        reachConfirmation();
        QTRY_COMPARE(f->route(), QString("/AuthenticationScreen"));
        QCOMPARE(f->navigator->snackBarText(), QString("Sign-in timed out"));
        QCOMPARE(count("/auth/desktop/poll"), 3); // at 0, 3 and 6 seconds; the deadline then
    }

    void userCodeBoxOnlyWithACode_data() {
        QTest::addColumn<QByteArray>("initData");
        QTest::addColumn<bool>("shown");
        QTest::newRow("with a code") << QByteArray(
                                            "{\"deviceCode\":\"dev-flow-secret\",\"userCode\":\"WXYZ-1234\","
                                            "\"verificationUri\":\"https://v.example/device\"}")
                                     << true;
        QTest::newRow("without a code")
            << QByteArray(
                   "{\"deviceCode\":\"dev-flow-secret\",\"verificationUri\":\"https://v.example/device\"}")
            << false;
    }

    void userCodeBoxOnlyWithACode() {
        QFETCH(QByteArray, initData);
        QFETCH(bool, shown);
        f->signIn.initData = initData;
        f->signIn.polls = {"{\"status\":\"consumed\"}"};
        f->signIn.holdPolls = true; // the screen stays until the test has looked
        reachConfirmation();
        auto *box = f->find<QLabel>(QStringLiteral("userCodeBox"));
        QCOMPARE(box->isVisible(), shown);
        if (shown)
            QCOMPARE(box->text(), QString("WXYZ-1234"));
        // The rest of the screen is the same either way.
        QVERIFY(f->button("Open browser again")->isVisible());
        QVERIFY(f->button("Cancel")->isVisible());
        QVERIFY(f->find(QStringLiteral("activityDots"))->isVisible());
        QVERIFY(f->click("Open browser again"));
        QTRY_COMPARE(f->opener->opened.size(), 2);
        QTRY_COMPARE(f->t.fx.server.heldCount(), 1);
        f->t.fx.server.releaseHeld();
        QTRY_COMPARE(f->route(), QString("/AuthenticationScreen"));
    }

    void dotsLightUpOneAfterTheOther_data() {
        QTest::addColumn<qreal>("value");
        QTest::addColumn<int>("dot");
        QTest::addColumn<qreal>("phase");
        QTest::addColumn<bool>("lit");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("first dot at the start") << 0.0 << 0 << 0.0 << true << 0.6;
        QTest::newRow("second dot wraps round") << 0.0 << 1 << 0.82 << false << 0.744;
        QTest::newRow("first dot at its fullest") << 0.5 << 0 << 0.5 << false << 1.0;
        QTest::newRow("third dot swelling") << 0.6 << 2 << 0.24 << true << 0.792;
    }

    void dotsLightUpOneAfterTheOther() {
        QFETCH(qreal, value);
        QFETCH(int, dot);
        QFETCH(qreal, phase);
        QFETCH(bool, lit);
        QFETCH(qreal, scale);
        const qreal p = AuthConfirmationScreen::_dotPhase(value, dot);
        QVERIFY(qAbs(p - phase) < 1e-9);
        QCOMPARE(AuthConfirmationScreen::_dotLit(p), lit);
        QVERIFY(qAbs(AuthConfirmationScreen::_dotScale(p) - scale) < 1e-9);
    }

    void approvalGreetsAndMovesOnAfterThreeSeconds() {
        f->signIn.polls = {
            "{\"status\":\"pending\"}",
            "{\"status\":\"approved\",\"accessToken\":\"tok-flow-approved\",\"user\":{\"id\":\"u9\"}}"};
        reachConfirmation();
        QTRY_COMPARE(f->route(), QString("/AuthSuccessScreen"));
        // The success screen took the confirmation screen's place.
        QCOMPARE(f->navigator->routeNames(), QStringList({"/AuthenticationScreen", "/AuthSuccessScreen"}));
        QCOMPARE(awaitTask(f->t.fx.session.getAccessToken()), QString("tok-flow-approved"));
        // Both names missing: the greeting keeps its one blank between them.
        QCOMPARE(f->find<QLabel>(QStringLiteral("greetingLabel"))->text(), QString("Welcome back,  "));
        QCOMPARE(f->navigator->snackBarText(), QString());

        f->t.timers.advance(2900ms);
        QCOMPARE(f->route(), QString("/AuthSuccessScreen"));
        f->t.timers.advance(100ms);
        QCOMPARE(f->route(), QString("/PermissionRequestScreen"));
        QCOMPARE(f->navigator->depth(), 1);
    }

    void greetingJoinsTheNames() {
        QCOMPARE(AuthSuccessScreen::_greeting(nullptr), QString("Welcome back,  "));
        AuthUser user;
        user.firstName = QStringLiteral("Ana");
        user.lastName = QStringLiteral("Lima");
        QCOMPARE(AuthSuccessScreen::_greeting(&user), QString("Welcome back, Ana Lima"));
    }
};

QTEST_MAIN(TestSignInScreens)
#include "tst_sign_in_screens.moc"
