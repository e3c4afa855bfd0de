#include "features/onboarding/onboarding_success_screen.h"

#include "components/custom_button.h"
#include "features/authentication/authentication_provider.h"
#include "features/onboarding/monitoring_info_screen.h"
#include "features/onboarding/onboarding_screen.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "shared/app_colors.h"
#include "shared/icons.h"
#include "shared/screen_parts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

OnboardingSuccessScreen::OnboardingSuccessScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers) {
    setObjectName(QStringLiteral("OnboardingSuccessScreen"));
    paintPageBackground(this);
    const AuthenticationProvider &auth = providers.read<AuthenticationProvider>();
    const QString name = _greetedName(auth.user() ? &*auth.user() : nullptr);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 20);
    column->setSpacing(0);
    column->addStretch(1);

    QLabel *image = assetImage(QStringLiteral("assets/svgs/success_purple.svg"), QSize(80, 80), this);
    image->setAccessibleName(QCoreApplication::translate("velmora::OnboardingSuccessScreen", "All set"));
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    // The name comes from the server: escaped, so it is shown as text and never read as markup.
    auto *greeting = new QLabel(this);
    greeting->setObjectName(QStringLiteral("greetingLabel"));
    greeting->setTextFormat(Qt::RichText);
    greeting->setWordWrap(true);
    greeting->setAlignment(Qt::AlignCenter);
    txStyle20Boldwt().apply(greeting);
    greeting->setText(QCoreApplication::translate("velmora::OnboardingSuccessScreen",
                                                  "You're all set, <span style=\"color:%1\">%2!</span>")
                          .arg(primaryColor.name(), name.toHtmlEscaped()));
    greeting->setAccessibleName(
        QCoreApplication::translate("velmora::OnboardingSuccessScreen", "You're all set, ") + name +
        QLatin1Char('!'));
    column->addWidget(greeting);
    column->addSpacing(10);
    column->addWidget(styledLabel(QCoreApplication::translate("velmora::OnboardingSuccessScreen",
                                                              "Choose a project and hit Start Timer to\n"
                                                              "begin tracking your first session."),
                                  txStyle13().withColor(whiteAt(0.55)), Qt::AlignCenter, this));
    column->addStretch(1);

    CustomButtonSettings start;
    start.content =
        iconAndText(glyphPixmap(Glyph::play, Qt::white, 16),
                    QCoreApplication::translate("velmora::OnboardingSuccessScreen", "Start tracking"),
                    _createTextStyle(14, Qt::white, 600));
    start.accessibleName = QCoreApplication::translate("velmora::OnboardingSuccessScreen", "Start tracking");
    start.action = [this] {
        startTracking();
    };
    start.height = 46;
    auto *startButton = new CustomButton(std::move(start), this);
    startButton->setObjectName(QStringLiteral("startTrackingButton"));
    column->addWidget(startButton);
    column->addSpacing(10);

    CustomButtonSettings again;
    again.label = QCoreApplication::translate("velmora::OnboardingSuccessScreen", "Take another look around");
    again.labelColor = Qt::white;
    again.fillColor = whiteAt(0.04);
    again.borderColor = whiteAt(0.12);
    again.action = [this] {
        lookAgain();
    };
    again.height = 46;
    auto *againButton = new CustomButton(std::move(again), this);
    againButton->setObjectName(QStringLiteral("lookAroundButton"));
    column->addWidget(againButton);
    setTabOrder(startButton, againButton);
}

QString OnboardingSuccessScreen::_greetedName(const AuthUser *user) {
    if (user && user->firstName && !user->firstName->isEmpty())
        return *user->firstName;
    return QCoreApplication::translate("velmora::OnboardingSuccessScreen", "User");
}

void OnboardingSuccessScreen::startTracking() {
    if (Navigator *navigator = Navigator::isMounted(this) ? Navigator::of(this) : nullptr)
        MonitoringInfoScreen::show(*navigator);
}

void OnboardingSuccessScreen::lookAgain() {
    if (!Navigator::isMounted(this))
        return;
    Navigator::of(this)->replace(new OnboardingScreen(m_providers), Transition::slideFromLeft);
}

} // namespace velmora
