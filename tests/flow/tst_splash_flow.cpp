#include "features/onboarding/splash_screen.h"
#include "features/tracker/tracker_screen.h"
#include "my_app.h"
#include "shared/responsive_state.h"

#include "flow_fixture.h"
#include "log_capture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;

Q_DECLARE_METATYPE(velmora::ViewState)

class TestSplashFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<FlowFixture> f;
    std::unique_ptr<LogCapture> log;

    // The profile's answer waits until the test releases it.
    void holdTheProfile() {
        f->t.fx.server.setHandler([this](const TestHttpServer::Request &r) {
            auto response = f->answer(r);
            response.held = r.path().endsWith("/users/me");
            return response;
        });
    }

private slots:
    void init() {
        log = std::make_unique<LogCapture>();
        f = std::make_unique<FlowFixture>();
    }

    void cleanup() {
        f.reset();
        QVERIFY2(!log->all().contains("tok-endpoint-access"), "the token reached the log");
        log.reset();
    }

    void bootstrapChoosesTheRoute_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QByteArray>("profileData");
        QTest::addColumn<QString>("permissionAnswer");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("profileRequests");
        QTest::addColumn<bool>("tokenKept");

        const QByteArray profile = "{\"id\":\"u1\",\"firstName\":\"Ada\"}";
        QTest::newRow("no token: sign-in, no request at all") << false << true << profile << "granted"
                                                              << "/AuthenticationScreen" << 0 << false;
        QTest::newRow("offline, all granted: tracker without the profile")
            << true << false << profile << "granted"
            << "/TrackerScreen" << 0 << true;
        QTest::newRow("profile without data: tokens removed, sign-in")
            << true << true << QByteArray("null") << "granted"
            << "/AuthenticationScreen" << 1 << false;
        QTest::newRow("a permission missing: permission screen") << true << true << profile << "denied"
                                                                 << "/PermissionRequestScreen" << 1 << true;
        QTest::newRow("online, profile, all granted: tracker") << true << true << profile << "granted"
                                                               << "/TrackerScreen" << 1 << true;
    }

    void bootstrapChoosesTheRoute() {
        QFETCH(bool, signedIn);
        QFETCH(bool, online);
        QFETCH(QByteArray, profileData);
        QFETCH(QString, permissionAnswer);
        QFETCH(QString, route);
        QFETCH(int, profileRequests);
        QFETCH(bool, tokenKept);

        QVERIFY(f->start());
        if (!signedIn)
            awaitTask(f->t.fx.session.clearAuthSession());
        f->t.monitor->online = online;
        f->t.script.profileData = profileData;
        f->t.host.permissionAnswer = permissionAnswer;
        const int requestsBefore = f->t.fx.server.receivedCount();

        QVERIFY(f->show(new SplashScreen(f->providers)));
        QTRY_COMPARE(f->route(), route);
        QCOMPARE(f->navigator->depth(), 1); // the splash cannot be gone back to
        QCOMPARE(f->t.count("me"), profileRequests);
        if (!signedIn)
            QCOMPARE(f->t.fx.server.receivedCount(), requestsBefore);
        QCOMPARE(!awaitTask(f->t.fx.session.getAccessToken()).isEmpty(), tokenKept);
        QCOMPARE(f->history.first(), QString("/SplashScreen"));
        QCOMPARE(f->history.size(), 2); // one decision, one move
        f->settle();
    }

    // A keyring that cannot be read (locked, a prompt dismissed, no answer) is not a sign-out: the
    // splash says so, and reads it again when asked, instead of waiting for ever.
    void anUnreadableKeyringIsToldAndTriedAgain() {
        QVERIFY(f->start());
        f->t.host.permissionAnswer = "granted";
        f->t.fx.secure.failing = true;
        QVERIFY(f->show(new SplashScreen(f->providers)));
        auto *problem = f->navigator->findChild<QLabel *>("keyringProblemLabel");
        auto *tryAgain = f->navigator->findChild<QPushButton *>("tryAgainButton");
        QVERIFY(problem && tryAgain);
        QTRY_VERIFY(tryAgain->isVisible());
        QVERIFY(problem->isVisible());
        QCOMPARE(tryAgain->accessibleName(), QString("Try again"));
        QCOMPARE(log->count("SecureStore: the stored sign-in could not be read: "), 1);
        QCOMPARE(f->route(), QString("/SplashScreen"));
        QCOMPARE(f->t.count("me"), 0);

        f->t.fx.secure.failing = false;
        QTest::keyClick(tryAgain, Qt::Key_Return);
        QTRY_COMPARE(f->route(), QString("/TrackerScreen"));
        QVERIFY(!awaitTask(f->t.fx.session.getAccessToken()).isEmpty());
        f->settle();
    }

    // The profile request at start checks the stored session. Only the server's refusal of it
    // signs the user out; a server that fails or does not answer leaves the user signed in.
    void profileFailuresAndTheSession_data() {
        QTest::addColumn<int>("status"); // of the profile answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("trouble"); // "drop": connection closed unanswered; "hold": no answer
        QTest::addColumn<QString>("refresh"); // "none": no refresh token; "refused"; "renewed"
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("tokenKept");
        QTest::addColumn<ViewState>("profileState");

        const QByteArray error = "{\"success\":false,\"message\":\"Service unavailable\"}";
        QTest::newRow("503: still signed in, on to the tracker")
            << 503 << error << ""
            << "none"
            << "/TrackerScreen" << true << ViewState::Error;
        QTest::newRow("500: still signed in") << 500 << error << ""
                                              << "none"
                                              << "/TrackerScreen" << true << ViewState::Error;
        QTest::newRow("connection dropped without an answer: still signed in")
            << 0 << QByteArray() << "drop"
            << "none"
            << "/TrackerScreen" << true << ViewState::Error;
        QTest::newRow("no answer before the time-out: still signed in")
            << 0 << QByteArray() << "hold"
            << "none"
            << "/TrackerScreen" << true << ViewState::Error;
        QTest::newRow("a body that cannot be read: still signed in")
            << 200 << QByteArray("<html>Bad gateway</html>") << ""
            << "none"
            << "/TrackerScreen" << true << ViewState::Error;
        QTest::newRow("401 without a refresh token: signed out")
            << 401 << error << ""
            << "none"
            << "/AuthenticationScreen" << false << ViewState::Error;
        QTest::newRow("401 and the refresh refused: signed out")
            << 401 << error << ""
            << "refused"
            << "/AuthenticationScreen" << false << ViewState::Error;
        QTest::newRow("401 cured by a token refresh: signed in with the new token")
            << 401 << error << ""
            << "renewed"
            << "/TrackerScreen" << true << ViewState::DataFetched;
        QTest::newRow("an answer without a profile: signed out")
            << 200 << QByteArray("{\"success\":true,\"data\":null}") << ""
            << "none"
            << "/AuthenticationScreen" << false << ViewState::NoDataAvailable;
    }

    void profileFailuresAndTheSession() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, trouble);
        QFETCH(QString, refresh);
        QFETCH(QString, route);
        QFETCH(bool, tokenKept);
        QFETCH(ViewState, profileState);

        if (trouble == "hold")
            f->t.fx.timeout = std::chrono::milliseconds(500); // and two retries, as for any time-out
        QVERIFY(f->start());
        if (refresh != "none")
            awaitTask(f->t.fx.session.saveRefreshToken(QStringLiteral("tok-flow-refresh")));
        const QByteArray storedBearer = QByteArray("Bearer ") + EndpointServerFixture::accessToken;
        f->t.fx.server.setHandler([&, this](const TestHttpServer::Request &r) {
            const QByteArray path = r.path();
            if (path.endsWith("/auth/tokens/refresh")) {
                if (refresh == "renewed")
                    return EndpointServerFixture::answer(
                        200, "{\"success\":true,\"data\":{\"accessToken\":\"tok-renewed-access\","
                             "\"refreshToken\":\"tok-renewed-refresh\"}}");
                return EndpointServerFixture::answer(
                    401, "{\"success\":false,\"message\":\"Refresh token expired\"}");
            }
            // Trouble only for the stored session's token: a renewed one gets the profile.
            if (path.endsWith("/users/me") && r.header("authorization") == storedBearer) {
                auto answer = EndpointServerFixture::answer(status, body);
                answer.drop = trouble == "drop";
                answer.held = trouble == "hold"; // never released: the client's time-out ends it
                return answer;
            }
            return f->answer(r);
        });

        QVERIFY(f->show(new SplashScreen(f->providers)));
        QTRY_COMPARE_WITH_TIMEOUT(f->route(), route, 15000);
        QCOMPARE(f->history, (QStringList{"/SplashScreen", route}));
        QCOMPARE(toString(f->user->state()), toString(profileState));
        const QString token = awaitTask(f->t.fx.session.getAccessToken());
        QCOMPARE(!token.isEmpty(), tokenKept);
        if (refresh == "renewed")
            QCOMPARE(token, QString("tok-renewed-access"));
        f->settle();
    }

    void splashShowsTheVersionAndTheProfileState() {
        QVERIFY(f->start());
        holdTheProfile();
        QVERIFY(f->show(new SplashScreen(f->providers)));
        auto *state = f->find<ResponsiveState>(QStringLiteral("profileState"));
        QVERIFY(state);
        QTRY_COMPARE(toString(state->viewState()), toString(ViewState::Busy));
        QVERIFY(state->currentChild()->isVisible());
        QCOMPARE(state->currentChild()->objectName(), QString("profileProgress"));
        QCOMPARE(state->currentChild()->height(), 2);
        QVERIFY(f->find<QLabel>(QStringLiteral("versionLabel"))->text().startsWith("Version "));
        QTRY_COMPARE(f->t.fx.server.heldCount(), 1);
        f->t.fx.server.releaseHeld();
        QTRY_COMPARE(f->route(), QString("/TrackerScreen"));
        f->settle();
    }

    void anotherPageInFrontStopsTheDecision() {
        QVERIFY(f->start());
        holdTheProfile();
        auto *splash = new SplashScreen(f->providers);
        QVERIFY(f->show(splash));
        QTRY_COMPARE(f->t.count("me"), 1);
        QTRY_COMPARE(f->t.fx.server.heldCount(), 1);
        // The splash goes away while the profile is on its way: nothing may navigate after that.
        f->navigator->replace(new QWidget(), Transition::none);
        QSignalSpy routes(f->navigator, &Navigator::routesChanged);
        QSignalSpy permissionChanges(f->permissions.get(), &PermissionProvider::changed);
        f->t.fx.server.releaseHeld();
        QTRY_COMPARE(toString(f->user->state()), toString(ViewState::DataFetched));
        // The fetch's end resumed the splash's decision there and then (an ended task resumes
        // whoever awaits it at once), and whatever it queued has run by the end of the drain:
        // had it gone on, it would have asked for the permissions.
        QVERIFY(drainPostedEvents());
        QCOMPARE(routes.count(), 0);
        QCOMPARE(permissionChanges.count(), 0);
        QCOMPARE(f->route(), QString("/QWidget"));
        QCOMPARE(toString(f->permissions->state()),
                 toString(ViewState::Idle)); // the permission check never ran
    }

    void rootHostsTheNavigatorWithTheSplashFirst() {
        QVERIFY(f->start());
        MyApp root(f->providers);
        QCOMPARE(root.navigator()->currentRouteName(), QString("/SplashScreen"));
        QVERIFY(qobject_cast<SplashScreen *>(root.page()));
        // The root's after-first-frame work runs before the splash decides anything.
        QStringList order;
        root.addPostFrameCallback(
            [&] { order << "root" << QString::number(f->t.fx.server.receivedCount()); });
        connect(f->user.get(), &UserProvider::changed, &root, [&] {
            if (!order.contains("splash"))
                order << "splash";
        });
        root.resize(360, 600);
        root.show();
        QTRY_COMPARE(root.navigator()->currentRouteName(), QString("/TrackerScreen"));
        QCOMPARE(order.value(0), QString("root"));
        QCOMPARE(order.value(2), QString("splash"));
        root.navigator()->finishAnimations();
    }
};

QTEST_MAIN(TestSplashFlow)
#include "tst_splash_flow.moc"
