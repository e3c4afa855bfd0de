#include "features/authentication/authentication_screen.h"

#include "components/custom_button.h"
#include "components/loading_spinner.h"
#include "features/authentication/auth_confirmation_screen.h"
#include "features/authentication/authentication_provider.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "shared/app_colors.h"
#include "shared/async.h"
#include "shared/icons.h"
#include "shared/screen_parts.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {
namespace {

QFrame *thinLine(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(cssColor(borderColor)));
    return line;
}

} // namespace

AuthenticationScreen::AuthenticationScreen(ProviderList &providers, QWidget *parent, const QString &notice)
    : QWidget(parent), m_providers(providers), m_auth(providers.read<AuthenticationProvider>()) {
    setObjectName(QStringLiteral("AuthenticationScreen"));
    paintPageBackground(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 0, 28, 0);
    column->setSpacing(0);
    column->addStretch(1);

    QLabel *logo = assetImage(QStringLiteral("assets/images/logo.png"), QSize(50, 50), this);
    logo->setAccessibleName(QCoreApplication::translate("velmora::AuthenticationScreen", "Velmora logo"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(
        styledLabel(QCoreApplication::translate("velmora::AuthenticationScreen", "Welcome to Velmora"),
                    txStyle20Boldwt(), Qt::AlignCenter, this));
    column->addSpacing(6);
    column->addWidget(styledLabel(QCoreApplication::translate("velmora::AuthenticationScreen",
                                                              "Honest time tracking for modern teams.\n"
                                                              "Sign in to start your first session."),
                                  txStyle13().withColor(whiteAt(0.55)), Qt::AlignCenter, this));
    column->addSpacing(32);
    if (!notice.isEmpty()) {
        QLabel *said = styledLabel(notice, txStyle13().withColor(whiteAt(0.85)), Qt::AlignCenter, this);
        said->setObjectName(QStringLiteral("signInNotice"));
        said->setWordWrap(true);
        said->setAccessibleName(notice);
        column->addWidget(said);
        column->addSpacing(20);
    }

    // The label and the spinner that takes its place while the sign-in starts.
    auto *content = new QWidget(this);
    auto *stack = new QHBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    m_signInLabel =
        iconAndText(glyphPixmap(Glyph::login, Qt::white, 18),
                    QCoreApplication::translate("velmora::AuthenticationScreen", "Sign in to your account"),
                    _createTextStyle(14, Qt::white, 600), content);
    m_signInSpinner = new LoadingSpinner(16, 2, Qt::white, content);
    stack->addWidget(m_signInLabel);
    stack->addWidget(m_signInSpinner, 0, Qt::AlignCenter);
    CustomButtonSettings main;
    main.content = content;
    main.accessibleName =
        QCoreApplication::translate("velmora::AuthenticationScreen", "Sign in to your account");
    main.action = [this] {
        spawn(_signIn());
    };
    main.height = 48;
    m_signIn = new CustomButton(std::move(main), this);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    column->addWidget(m_signIn);
    column->addSpacing(20);

    auto *divider = new QHBoxLayout();
    divider->setSpacing(12);
    divider->addWidget(thinLine(this), 1);
    divider->addWidget(styledLabel(QCoreApplication::translate("velmora::AuthenticationScreen", "OR"),
                                   txStyle11().withColor(whiteAt(0.35)), Qt::AlignCenter, this));
    divider->addWidget(thinLine(this), 1);
    column->addLayout(divider);
    column->addSpacing(20);

    CustomButtonSettings sso;
    sso.label = QCoreApplication::translate("velmora::AuthenticationScreen", " Continue with SSO ");
    sso.accessibleName = QCoreApplication::translate("velmora::AuthenticationScreen", "Continue with SSO");
    sso.action = [] {
    }; // offered, but not available yet
    sso.height = 48;
    sso.fillColor = whiteAt(0.04);
    sso.borderColor = whiteAt(0.12);
    sso.labelColor = Qt::white;
    auto *ssoButton = new CustomButton(std::move(sso), this);
    ssoButton->setObjectName(QStringLiteral("ssoButton"));
    column->addWidget(ssoButton);
    column->addStretch(1);

    setTabOrder(m_signIn, ssoButton);
    connect(&m_auth, &AuthenticationProvider::changed, this, &AuthenticationScreen::refresh);
    refresh();
}

void AuthenticationScreen::refresh() {
    const bool starting = m_auth.isStarting();
    m_signInLabel->setVisible(!starting);
    m_signInSpinner->setVisible(starting);
    // No action while starting: the button dims and ignores taps. Keyboard focus comes back to
    // it when it is usable again.
    if (starting) {
        m_focusBack = m_focusBack || m_signIn->hasFocus();
        m_signIn->setAction(nullptr);
    } else {
        m_signIn->setAction([this] { spawn(_signIn()); });
        if (m_focusBack && isVisible())
            m_signIn->setFocus(Qt::OtherFocusReason);
        m_focusBack = false;
    }
}

QCoro::Task<> AuthenticationScreen::_signIn() {
    if (m_auth.isStarting())
        co_return;
    QPointer<AuthenticationScreen> self(this);
    AuthenticationProvider &auth = m_auth;
    ProviderList &providers = m_providers;
    const bool started = co_await auth.initSignIn();
    if (!self || !Navigator::isMounted(self))
        co_return;
    Navigator *navigator = Navigator::of(self);
    if (started) {
        navigator->push(new AuthConfirmationScreen(providers), Transition::slideFromRight);
        co_return;
    }
    const std::optional<QString> &error = auth.signInError();
    navigator->showSnackBar(
        error && !error->isEmpty()
            ? *error
            : QCoreApplication::translate("velmora::AuthenticationScreen", "Could not start sign-in"));
}

} // namespace velmora
