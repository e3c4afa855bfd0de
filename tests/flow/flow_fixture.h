#pragma once

#include "core/api/auth_api/auth_api.h"
#include "core/provider/user_provider.h"
#include "features/authentication/authentication_provider.h"
#include "features/permission/permission_provider.h"
#include "platform/device_info.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "platform/url_opener.h"
#include "shared/timers.h"

#include "advancing_sleeper.h"
#include "tracker_fixture.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QLabel>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

// The screens' whole world for a test: the real view models against a loopback server, fake host
// channels, fake time, and a window holding a navigator.
class FlowDeviceInfo final : public velmora::DeviceInfoSource {
public:
    QCoro::Task<Names> query() override {
        co_return Names{QStringLiteral("Test Laptop"), QStringLiteral("test")};
    }
    QString localHostName() override { return QStringLiteral("test"); }
};

class FlowUrlOpener final : public velmora::UrlOpener {
public:
    QList<QUrl> opened;
    QCoro::Task<bool> open(const QUrl &url) override {
        opened.append(url);
        co_return true;
    }
};

// What the loopback server answers on the two sign-in endpoints.
struct SignInScript {
    QByteArray initData = "{\"deviceCode\":\"dev-flow-secret\",\"userCode\":\"WXYZ-1234\","
                          "\"verificationUri\":\"https://v.example/device\",\"expiresInSeconds\":600,"
                          "\"pollIntervalSeconds\":3}";
    bool holdInit = false; // the answer waits for the test's releaseHeld()
    // Poll answers in turn; the last one repeats.
    QList<QByteArray> polls{"{\"status\":\"pending\"}"};
    bool holdPolls = false;
};

struct FlowFixture {
    TrackerFixture t;
    SignInScript signIn;
    // A bus name this process owns stands for a running notification server.
    QString notificationService = QStringLiteral("com.velmora.test.FlowNotifications.n") +
                                  QUuid::createUuid().toString(QUuid::Id128).left(12);
    std::unique_ptr<velmora::LocalNotifications> notifications;
    std::unique_ptr<AdvancingSleeper> authSleeper;
    FlowUrlOpener *opener = nullptr;
    std::unique_ptr<velmora::AuthenticationProvider> auth;
    std::unique_ptr<velmora::UserProvider> user;
    std::unique_ptr<velmora::PermissionProvider> permissions;
    velmora::ProviderList providers;
    std::unique_ptr<QWidget> window;
    velmora::Navigator *navigator = nullptr;
    QStringList history; // every route that came on top, in order

    // `notificationsGranted`: whether a notification server is present on the bus.
    bool start(bool notificationsGranted = true) {
        if (!t.start())
            return false;
        t.host.captureDenied = true;
        t.fx.server.setHandler([this](const TestHttpServer::Request &r) { return answer(r); });
        if (notificationsGranted && !QDBusConnection::sessionBus().registerService(notificationService))
            return false;
        notifications = std::make_unique<velmora::LocalNotifications>(notificationService);
        authSleeper = std::make_unique<AdvancingSleeper>(t.fx.clock);
        auto urlOpener = std::make_unique<FlowUrlOpener>();
        opener = urlOpener.get();
        auth = std::make_unique<velmora::AuthenticationProvider>(
            std::make_unique<velmora::AuthApiImpl>(*t.fx.api), t.fx.session,
            std::make_unique<FlowDeviceInfo>(), std::move(urlOpener), t.fx.clock, *authSleeper);
        user = std::make_unique<velmora::UserProvider>(*t.userApi);
        permissions = std::make_unique<velmora::PermissionProvider>(t.messenger, *notifications);

        providers.value<velmora::PermissionProvider>(*permissions);
        providers.value<velmora::TrackerProvider>(*t.tracker);
        providers.value<velmora::AuthenticationProvider>(*auth);
        providers.value<velmora::UserProvider>(*user);
        providers.value<velmora::SyncManager>(*t.sync);
        providers.value<velmora::UserLocalStorageService>(t.fx.session);
        providers.value<velmora::ConnectivityService>(*t.connectivity);
        providers.value<velmora::Timers>(t.timers);

        window = std::make_unique<QWidget>();
        window->resize(360, 600);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new velmora::Navigator(providers, window.get());
        navigator->setTransitionDuration(0);
        layout->addWidget(navigator);
        QObject::connect(navigator, &velmora::Navigator::routesChanged, navigator,
                         [this] { history << navigator->currentRouteName(); });
        return true;
    }

    ~FlowFixture() {
        // Pages first: they hold on to the view models.
        window.reset();
        QDBusConnection::sessionBus().unregisterService(notificationService);
    }

    // Shows the window with `page` as the first page.
    bool show(QWidget *page) {
        navigator->push(page, velmora::Transition::none);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    TestHttpServer::Response answer(const TestHttpServer::Request &request) {
        const QByteArray path = request.path();
        if (path.endsWith("/auth/desktop/init")) {
            auto r =
                EndpointServerFixture::answer(200, "{\"success\":true,\"data\":" + signIn.initData + "}");
            r.held = signIn.holdInit;
            return r;
        }
        if (path.endsWith("/auth/desktop/poll")) {
            const QByteArray data = signIn.polls.size() > 1 ? signIn.polls.takeFirst() : signIn.polls.first();
            auto r = EndpointServerFixture::answer(200, "{\"success\":true,\"data\":" + data + "}");
            r.held = signIn.holdPolls;
            return r;
        }
        return t.answer(request);
    }

    QString route() const { return navigator->currentRouteName(); }

    template <typename T = QWidget> T *find(const QString &objectName) const {
        return window->findChild<T *>(objectName);
    }

    // The control a person would find by its accessible name, on the page on top.
    QAbstractButton *button(const QString &accessibleName) const {
        QWidget *top = navigator->currentWrapper();
        if (!top)
            return nullptr;
        for (QAbstractButton *b : top->findChildren<QAbstractButton *>()) {
            if (b->accessibleName() == accessibleName)
                return b;
        }
        return nullptr;
    }

    // Clicks it in the middle, as a person would.
    bool click(const QString &accessibleName) {
        QAbstractButton *b = button(accessibleName);
        if (!b || !b->isVisible())
            return false;
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        return true;
    }

    // The spinner a screen put in a button's content (not the button's own loading spinner).
    template <typename Button, typename Spinner> static Spinner *contentSpinner(Button *button) {
        for (Spinner *spinner : button->template findChildren<Spinner *>()) {
            if (spinner != button->spinner())
                return spinner;
        }
        return nullptr;
    }

    // Lets queued work (first frames, channel answers) run and ends every animation.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        navigator->finishAnimations();
    }
};
