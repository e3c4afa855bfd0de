#include "features/onboarding/splash_screen.h"

#include "core/provider/user_provider.h"
#include "features/app_routes.h"
#include "features/authentication/authentication_provider.h"
#include "features/authentication/authentication_screen.h"
#include "features/permission/permission_provider.h"
#include "features/permission/permission_request_screen.h"
#include "platform/error_reporter.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "services/connectivity_service.h"
#include "shared/app_colors.h"
#include "shared/async.h"
#include "shared/logging.h"
#include "shared/responsive_state.h"
#include "shared/screen_parts.h"
#include "shared/size_config.h"
#include "shared/user_local_storage_service.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace velmora {
namespace {

constexpr int barHeight = 2;

// A thin indeterminate bar: a stretch of the primary colour sweeping over a faint track.
class ThinProgressBar : public QWidget {
public:
    explicit ThinProgressBar(QWidget *parent) : QWidget(parent), m_sweep(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("profileProgress"));
        setAccessibleName(QCoreApplication::translate("velmora::SplashScreen", "Loading your profile"));
        setFixedHeight(barHeight);
        m_sweep->setStartValue(0.0);
        m_sweep->setEndValue(1.0);
        m_sweep->setDuration(1400);
        m_sweep->setLoopCount(-1);
        connect(m_sweep, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        m_sweep->start();
    }
    void hideEvent(QHideEvent *event) override {
        QWidget::hideEvent(event);
        m_sweep->stop();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), whiteAt(0.08));
        const qreal t = m_sweep->currentValue().toReal();
        const qreal span = width() * 0.4;
        const qreal x = -span + t * (width() + span);
        painter.fillRect(QRectF(x, 0, span, height()), primaryColor);
    }

private:
    QVariantAnimation *m_sweep;
};

QWidget *emptyBox(QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setFixedHeight(barHeight);
    return box;
}

} // namespace

SplashScreen::SplashScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers), m_user(providers.read<UserProvider>()),
      m_auth(providers.read<AuthenticationProvider>()) {
    setObjectName(QStringLiteral("SplashScreen"));
    paintPageBackground(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(6);
    column->addStretch(1);

    auto *brand = new QHBoxLayout();
    brand->setSpacing(10);
    brand->addStretch(1);
    QLabel *logo = assetImage(QStringLiteral("assets/images/logo.png"), QSize(40, 40), this);
    logo->setAccessibleName(QCoreApplication::translate("velmora::SplashScreen", "Velmora logo"));
    brand->addWidget(logo);
    QLabel *name = styledLabel(QCoreApplication::translate("velmora::SplashScreen", "Velmora"),
                               txStyle20Boldwt(), Qt::AlignVCenter, this);
    name->setWordWrap(false);
    brand->addWidget(name);
    brand->addStretch(1);
    column->addLayout(brand);

    m_version = styledLabel(QString(), txStyle12().withColor(whiteAt(0.4)), Qt::AlignCenter, this);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    column->addWidget(m_version);
    column->addSpacing(12);

    QWidget *none = emptyBox(this);
    auto *noProfile = styledLabel(QCoreApplication::translate("velmora::SplashScreen", "No profile found"),
                                  txStyle12().withColor(whiteAt(0.4)), Qt::AlignCenter, this);
    noProfile->setObjectName(QStringLiteral("noProfileLabel"));
    m_error = styledLabel(QString(), txStyle12().withColor(stopColor), Qt::AlignCenter, this);
    m_error->setObjectName(QStringLiteral("profileErrorLabel"));
    m_state =
        new ResponsiveState(m_user.state(), none, new ThinProgressBar(this), none, noProfile, m_error, this);
    m_state->setObjectName(QStringLiteral("profileState"));
    column->addWidget(m_state);

    m_keyringProblem = styledLabel(QCoreApplication::translate("velmora::SplashScreen",
                                                               "Your sign-in could not be read from the "
                                                               "keyring. Unlock it, then try again."),
                                   txStyle12().withColor(stopColor), Qt::AlignCenter, this);
    m_keyringProblem->setObjectName(QStringLiteral("keyringProblemLabel"));
    m_keyringProblem->setWordWrap(true);
    m_keyringProblem->hide();
    column->addWidget(m_keyringProblem);
    m_tryAgain = textLink(
        QCoreApplication::translate("velmora::SplashScreen", "Try again"),
        txStyle12().withColor(primaryColor), [this] { tryAgain(); }, this);
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    m_tryAgain->setAccessibleName(QCoreApplication::translate("velmora::SplashScreen", "Try again"));
    m_tryAgain->hide();
    column->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(&m_user, &UserProvider::changed, this, &SplashScreen::refresh);
    connect(&m_auth, &AuthenticationProvider::changed, this, &SplashScreen::refresh);
    refresh();
}

void SplashScreen::refresh() {
    m_version->setText(m_auth.appVersion().value_or(QString()));
    m_version->setAccessibleName(m_version->text());
    m_error->setText(m_user.errorMessage());
    m_state->setViewState(m_user.state());
}

void SplashScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    SizeConfig::init(this);
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    // Two turns of the event loop: the root view was shown together with this page and queues
    // its own after-first-frame work in the first turn, which is meant to run before ours.
    QPointer<SplashScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                QMetaObject::invokeMethod(self, &SplashScreen::onFirstFrame, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void SplashScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    SizeConfig::init(this);
}

void SplashScreen::onFirstFrame() {
    m_auth.loadAppVersion();
    spawn(_bootstrap());
}

void SplashScreen::showKeyringProblem() {
    m_keyringProblem->show();
    m_tryAgain->show();
    m_tryAgain->setFocus(Qt::OtherFocusReason);
}

void SplashScreen::tryAgain() {
    m_keyringProblem->hide();
    m_tryAgain->hide();
    spawn(_bootstrap());
}

QCoro::Task<> SplashScreen::_bootstrap() {
    QPointer<SplashScreen> self(this);
    // Everything needed after a wait is taken now, while `this` is certainly alive.
    ProviderList &providers = m_providers;
    UserProvider &user = m_user;
    UserLocalStorageService &session = providers.read<UserLocalStorageService>();
    ConnectivityService &connectivity = providers.read<ConnectivityService>();
    const auto shown = [&self] {
        return self && Navigator::isMounted(self);
    };
    const auto replaceWith = [&self](QWidget *page) {
        Navigator::of(self)->replace(page);
    };

    bool activated = false;
    std::exception_ptr keyringFailure;
    try {
        activated = co_await session.isActivated();
    } catch (...) {
        keyringFailure = std::current_exception();
    }
    if (!shown())
        co_return;
    if (keyringFailure) {
        // Not a sign-out: the sign-in may well be there once the keyring answers.
        qCWarning(lcSecureStore).noquote()
            << "the stored sign-in could not be read: " + ErrorReporter::describe(keyringFailure).second;
        self->showKeyringProblem();
        co_return;
    }
    if (!activated) {
        replaceWith(new AuthenticationScreen(providers));
        co_return;
    }

    const bool online = co_await connectivity.hasConnection();
    if (!shown())
        co_return;
    if (online) {
        const UserProvider::ProfileLoad profile = co_await user.loadUserProfile();
        if (!shown())
            co_return;
        // Only the server's word ends the stored session: it refused it (a 401 that a token
        // refresh did not cure) or has no profile for it. A server that does not answer, fails or
        // sends something unreadable says nothing about the session: go on with what is stored,
        // as without a connection.
        if (profile == UserProvider::ProfileLoad::refused ||
            profile == UserProvider::ProfileLoad::noProfile) {
            co_await session.clearAuthSession();
            if (shown())
                replaceWith(new AuthenticationScreen(providers));
            co_return;
        }
    }

    PermissionProvider &permissions = providers.read<PermissionProvider>();
    co_await permissions.initialize();
    if (!shown())
        co_return;
    if (permissions.allRequiredGranted())
        openTracker(*Navigator::of(self));
    else
        replaceWith(new PermissionRequestScreen(providers));
}

} // namespace velmora
