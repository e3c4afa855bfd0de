#include "features/authentication/auth_success_screen.h"

#include "features/authentication/authentication_provider.h"
#include "features/permission/permission_request_screen.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "shared/app_colors.h"
#include "shared/screen_parts.h"
#include "shared/timers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

AuthSuccessScreen::AuthSuccessScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers) {
    setObjectName(QStringLiteral("AuthSuccessScreen"));
    paintPageBackground(this);
    const AuthenticationProvider &auth = providers.read<AuthenticationProvider>();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 0, 28, 0);
    column->setSpacing(0);
    column->addStretch(1);
    QLabel *image = assetImage(QStringLiteral("assets/svgs/success.svg"), QSize(70, 70), this);
    image->setAccessibleName(QCoreApplication::translate("velmora::AuthSuccessScreen", "Signed in"));
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(styledLabel(QCoreApplication::translate("velmora::AuthSuccessScreen", "Signed in!"),
                                  txStyle20Boldwt(), Qt::AlignCenter, this));
    column->addSpacing(8);
    QLabel *greeting = styledLabel(_greeting(auth.user() ? &*auth.user() : nullptr),
                                   txStyle14().withColor(whiteAt(0.8)), Qt::AlignCenter, this);
    greeting->setObjectName(QStringLiteral("greetingLabel"));
    column->addWidget(greeting);
    column->addSpacing(16);
    column->addWidget(
        styledLabel(QCoreApplication::translate("velmora::AuthSuccessScreen", "Setting things up..."),
                    txStyle12().withColor(whiteAt(0.45)), Qt::AlignCenter, this));
    column->addStretch(1);

    // Counted from the moment the screen is made.
    Timers &timers = providers.read<Timers>();
    m_wait = timers.periodic(moveOnAfter, [this] { moveOn(); });
}

AuthSuccessScreen::~AuthSuccessScreen() = default;

QString AuthSuccessScreen::_greeting(const AuthUser *user) {
    const QString first = user ? user->firstName.value_or(QString()) : QString();
    const QString last = user ? user->lastName.value_or(QString()) : QString();
    return QCoreApplication::translate("velmora::AuthSuccessScreen", "Welcome back, ") + first +
           QLatin1Char(' ') + last;
}

void AuthSuccessScreen::moveOn() {
    m_wait->cancel(); // once
    if (!Navigator::isMounted(this))
        return;
    Navigator::of(this)->replaceAll(new PermissionRequestScreen(m_providers), Transition::slideFromRight);
}

} // namespace velmora
