#include "features/authentication/auth_confirmation_screen.h"

#include "features/authentication/auth_success_screen.h"
#include "features/authentication/authentication_provider.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "shared/app_colors.h"
#include "shared/async.h"
#include "shared/logging.h"
#include "shared/screen_parts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <exception>

namespace velmora {
namespace {

// Three dots that swell and light up one after the other, driven by the screen's animation.
class ThreeDots : public QWidget {
public:
    static constexpr int dot = 8;
    static constexpr int gap = 8;

    ThreeDots(QVariantAnimation *animation, QWidget *parent) : QWidget(parent), m_animation(animation) {
        setObjectName(QStringLiteral("activityDots"));
        setAccessibleName(
            QCoreApplication::translate("velmora::AuthConfirmationScreen", "Waiting for approval"));
        setFixedSize(3 * dot + 2 * gap, dot + 4);
        connect(animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const qreal value = m_animation->currentValue().toReal();
        for (int i = 0; i < 3; ++i) {
            const qreal phase = AuthConfirmationScreen::_dotPhase(value, i);
            const qreal radius = dot / 2.0 * AuthConfirmationScreen::_dotScale(phase);
            painter.setBrush(AuthConfirmationScreen::_dotLit(phase) ? primaryColor : whiteAt(0.2));
            const QPointF centre(dot / 2.0 + i * (dot + gap), height() / 2.0);
            painter.drawEllipse(centre, radius, radius);
        }
    }

private:
    QVariantAnimation *m_animation;
};

} // namespace

AuthConfirmationScreen::AuthConfirmationScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers), m_auth(providers.read<AuthenticationProvider>()),
      m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("AuthConfirmationScreen"));
    paintPageBackground(this);

    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(cycleMs);
    m_animation->setLoopCount(-1);
    m_animation->start();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 0, 28, 0);
    column->setSpacing(0);
    column->addStretch(1);

    QLabel *image = assetImage(QStringLiteral("assets/svgs/auth_confirmation.svg"), QSize(60, 60), this);
    image->setAccessibleName(
        QCoreApplication::translate("velmora::AuthConfirmationScreen", "Waiting for sign-in"));
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(
        styledLabel(QCoreApplication::translate("velmora::AuthConfirmationScreen", "Waiting for sign-in..."),
                    txStyle18Bold().withColor(Qt::white), Qt::AlignCenter, this));
    column->addSpacing(8);
    column->addWidget(
        styledLabel(QCoreApplication::translate("velmora::AuthConfirmationScreen",
                                                "We've opened your browser. Sign in to your Velmora account "
                                                "\u2014 this app will update automatically."),
                    txStyle13().withColor(whiteAt(0.55)), Qt::AlignCenter, this));
    column->addSpacing(20);

    m_userCode = new QLabel(this);
    m_userCode->setObjectName(QStringLiteral("userCodeBox"));
    m_userCode->setTextFormat(Qt::PlainText);
    m_userCode->setAlignment(Qt::AlignCenter);
    m_userCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _createTextStyle(20, Qt::white, 700).withLetterSpacing(4).apply(m_userCode);
    m_userCode->setStyleSheet(QStringLiteral("QLabel#userCodeBox { border: 1px solid %1; border-radius: 8px; "
                                             "background: %2; padding: 8px 18px; }")
                                  .arg(cssColor(whiteAt(0.12)), cssColor(whiteAt(0.04))));
    column->addWidget(m_userCode, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    column->addWidget(new ThreeDots(m_animation, this), 0, Qt::AlignHCenter);
    column->addSpacing(20);

    QPushButton *again = textLink(
        QCoreApplication::translate("velmora::AuthConfirmationScreen", "Open browser again"),
        txStyle13().withColor(primaryColor.lighter(150)),
        [this] {
            spawn([](AuthenticationProvider &auth) -> QCoro::Task<> {
                co_await auth.openVerificationUrlAgain(); // its answer changes nothing here
            }(m_auth));
        },
        this);
    again->setObjectName(QStringLiteral("openBrowserAgainButton"));
    column->addWidget(again, 0, Qt::AlignHCenter);
    QPushButton *cancelButton = textLink(
        QCoreApplication::translate("velmora::AuthConfirmationScreen", "Cancel"),
        txStyle13().withColor(whiteAt(0.55)), [this] { cancel(); }, this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    column->addWidget(cancelButton, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(&m_auth, &AuthenticationProvider::changed, this, &AuthConfirmationScreen::refresh);
    refresh();
}

AuthConfirmationScreen::~AuthConfirmationScreen() {
    m_animation->stop();
}

qreal AuthConfirmationScreen::_dotPhase(qreal value, int index) {
    qreal phase = std::fmod(value - 0.18 * index, 1.0);
    if (phase < 0)
        phase += 1.0;
    return phase;
}

bool AuthConfirmationScreen::_dotLit(qreal phase) {
    return phase < 0.5;
}

qreal AuthConfirmationScreen::_dotScale(qreal phase) {
    return 0.6 + 0.4 * std::clamp(1.0 - 2.0 * std::abs(phase - 0.5), 0.0, 1.0);
}

void AuthConfirmationScreen::refresh() {
    const std::optional<QString> &code = m_auth.userCode();
    const bool known = code && !code->isEmpty();
    m_userCode->setVisible(known);
    m_userCode->setText(known ? *code : QString());
    m_userCode->setAccessibleName(
        known ? QCoreApplication::translate("velmora::AuthConfirmationScreen", "Sign-in code ") + *code
              : QString());
}

void AuthConfirmationScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    QPointer<AuthConfirmationScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && Navigator::isMounted(self))
                spawn(self->_poll());
        },
        Qt::QueuedConnection);
}

void AuthConfirmationScreen::cancel() {
    if (!Navigator::isMounted(this))
        return;
    m_auth.cancelPolling();
    Navigator::of(this)->back();
}

QCoro::Task<> AuthConfirmationScreen::_poll() {
    QPointer<AuthConfirmationScreen> self(this);
    AuthenticationProvider &auth = m_auth;
    ProviderList &providers = m_providers;
    bool approved = false;
    try {
        approved = co_await auth.pollUntilApproved();
    } catch (const std::exception &error) {
        // The session could not be stored: the sign-in did not complete.
        qCWarning(lcAuth).noquote() << QStringLiteral("sign-in polling failed: ") +
                                           QString::fromUtf8(error.what());
    }
    // Cancelled, or gone some other way: the user has moved on.
    if (!self || !Navigator::isMounted(self))
        co_return;
    Navigator *navigator = Navigator::of(self);
    if (approved) {
        navigator->replace(new AuthSuccessScreen(providers), Transition::slideFromRight);
        co_return;
    }
    const std::optional<QString> &error = auth.signInError();
    navigator->showSnackBar(
        error && !error->isEmpty()
            ? *error
            : QCoreApplication::translate("velmora::AuthConfirmationScreen", "Sign-in did not complete"));
    navigator->back();
}

} // namespace velmora
