#include "features/permission/permission_request_screen.h"

#include "components/custom_button.h"
#include "components/loading_spinner.h"
#include "features/app_routes.h"
#include "features/onboarding/onboarding_screen.h"
#include "features/permission/permission_provider.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "shared/app_colors.h"
#include "shared/async.h"
#include "shared/icons.h"
#include "shared/screen_parts.h"
#include "shared/user_local_storage_service.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {
namespace {

QString permissionKey(AppPermission permission) {
    return toString(permission).section(QLatin1Char('.'), -1);
}

} // namespace

const std::array<PermissionRequestScreen::CardData, 4> &PermissionRequestScreen::_cards() {
    static const std::array<CardData, 4> cards{{
        {AppPermission::screenCapture, "assets/svgs/screen_capture.svg",
         QT_TRANSLATE_NOOP("velmora::PermissionRequestScreen", "Screen Capture"),
         QT_TRANSLATE_NOOP("velmora::PermissionRequestScreen",
                           "Captures screenshots every 10 minutes for your work diary.")},
        {AppPermission::appUsage, "assets/svgs/app_usage.svg",
         QT_TRANSLATE_NOOP("velmora::PermissionRequestScreen", "App Usage"),
         QT_TRANSLATE_NOOP("velmora::PermissionRequestScreen",
                           "Tracks which apps are active during your session (via Accessibility).")},
        {AppPermission::browserUrlActivity, "assets/svgs/browser_activity.svg",
         QT_TRANSLATE_NOOP("velmora::PermissionRequestScreen", "Browser URL Activity"),
         QT_TRANSLATE_NOOP("velmora::PermissionRequestScreen",
                           "Records URLs visited in Chrome, Safari & Firefox during tracked time.")},
        {AppPermission::notifications, "assets/svgs/notification.svg",
         QT_TRANSLATE_NOOP("velmora::PermissionRequestScreen", "Notifications"),
         QT_TRANSLATE_NOOP("velmora::PermissionRequestScreen",
                           "Alerts for timer start/stop, screenshots, and timesheet reminders.")},
    }};
    return cards;
}

PermissionRequestScreen::PermissionRequestScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers), m_permissions(providers.read<PermissionProvider>()) {
    setObjectName(QStringLiteral("PermissionRequestScreen"));
    paintPageBackground(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 16);
    column->setSpacing(0);
    addHeading(column, QCoreApplication::translate("velmora::PermissionRequestScreen", "Allow access"),
               txStyle20Boldwt(),
               QCoreApplication::translate("velmora::PermissionRequestScreen",
                                           "Velmora needs a couple of permissions to capture your work. "
                                           "You can adjust these any time in System Settings."),
               txStyle12().withColor(whiteAt(0.55)), 6);

    QVBoxLayout *cards = cardColumn(this);
    QWidget *list = cards->parentWidget();

    const QList<AppPermission> &required = requiredAppPermissions();
    QWidget *previous = nullptr;
    for (const CardData &cardData : _cards()) {
        const QString key = permissionKey(cardData.permission);
        const QString title = QCoreApplication::translate("velmora::PermissionRequestScreen", cardData.title);
        Card card{cardData.permission, new QFrame(list), nullptr, nullptr, nullptr, nullptr};
        card.frame->setObjectName(QStringLiteral("permissionCard_") + key);
        card.frame->setAttribute(Qt::WA_StyledBackground);
        card.frame->setAccessibleName(title);
        auto *row = new QHBoxLayout(card.frame);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);

        row->addWidget(assetImage(QString::fromUtf8(cardData.icon), QSize(30, 30), card.frame), 0,
                       Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto *heading = new QHBoxLayout();
        heading->setSpacing(6);
        heading->addWidget(
            styledLabel(title, txStyle13Boldwt(), Qt::AlignLeft | Qt::AlignVCenter, card.frame));
        const bool isRequired = required.contains(cardData.permission);
        QLabel *tag = styledLabel(
            isRequired ? QCoreApplication::translate("velmora::PermissionRequestScreen", "REQUIRED")
                       : QCoreApplication::translate("velmora::PermissionRequestScreen", "OPTIONAL"),
            txStyle10Bold().withColor(isRequired ? attentionColor : whiteAt(0.35)),
            Qt::AlignLeft | Qt::AlignVCenter, card.frame);
        tag->setWordWrap(false);
        tag->setObjectName(QStringLiteral("tag"));
        heading->addWidget(tag);
        heading->addStretch(1);
        texts->addLayout(heading);
        texts->addWidget(
            styledLabel(QCoreApplication::translate("velmora::PermissionRequestScreen", cardData.description),
                        txStyle11().withColor(whiteAt(0.55)), Qt::AlignLeft | Qt::AlignTop, card.frame));
        row->addLayout(texts, 1);

        card.check = new QLabel(card.frame);
        card.check->setObjectName(QStringLiteral("grantedMark"));
        card.check->setPixmap(glyphPixmap(Glyph::check, liveColor, 20));
        card.check->setAccessibleName(
            title + QCoreApplication::translate("velmora::PermissionRequestScreen", " granted"));
        row->addWidget(card.check, 0, Qt::AlignVCenter);

        auto *content = new QWidget(card.frame);
        auto *stack = new QHBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        card.grantLabel =
            styledLabel(QCoreApplication::translate("velmora::PermissionRequestScreen", "Grant"),
                        _createTextStyle(12, Qt::white, 700), Qt::AlignCenter, content);
        card.grantLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        card.spinner = new LoadingSpinner(14, 2, Qt::white, content);
        stack->addWidget(card.grantLabel);
        stack->addWidget(card.spinner, 0, Qt::AlignCenter);
        CustomButtonSettings grant;
        grant.content = content;
        grant.accessibleName =
            QCoreApplication::translate("velmora::PermissionRequestScreen", "Grant ") + title;
        grant.height = 30;
        grant.width = 68;
        grant.padding = QMargins(8, 0, 8, 0);
        const AppPermission permission = cardData.permission;
        grant.action = [this, permission] {
            spawn(m_permissions.request(permission));
        };
        card.grant = new CustomButton(std::move(grant), card.frame);
        card.grant->setObjectName(QStringLiteral("grantButton_") + key);
        row->addWidget(card.grant, 0, Qt::AlignVCenter);
        if (previous)
            setTabOrder(previous, card.grant);
        previous = card.grant;

        cards->addWidget(card.frame);
        m_cards.push_back(card);
    }
    addCardList(column, cards, QStringLiteral("permissionList"));

    CustomButtonSettings next;
    next.label = QCoreApplication::translate("velmora::PermissionRequestScreen", "Continue");
    next.labelColor = Qt::white;
    next.action = [this] {
        onContinue();
    };
    next.height = 46;
    auto *continueButton = new CustomButton(std::move(next), this);
    continueButton->setObjectName(QStringLiteral("continueButton"));
    column->addWidget(continueButton);
    if (previous)
        setTabOrder(previous, continueButton);

    m_warning =
        styledLabel(QCoreApplication::translate("velmora::PermissionRequestScreen",
                                                "Some features will be limited without required permissions"),
                    txStyle11().withColor(attentionColor), Qt::AlignCenter, this);
    m_warning->setObjectName(QStringLiteral("permissionWarning"));
    column->addSpacing(8);
    column->addWidget(m_warning);

    connect(&m_permissions, &PermissionProvider::changed, this, &PermissionRequestScreen::refresh);
    refresh();
}

PermissionRequestScreen::~PermissionRequestScreen() = default;

void PermissionRequestScreen::refresh() {
    for (Card &card : m_cards) {
        const bool granted = m_permissions.isGranted(card.permission);
        const bool pending = m_permissions.isPending(card.permission);
        card.frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                                 "border-radius: 10px; }")
                                      .arg(card.frame->objectName(), cssColor(whiteAt(0.03)),
                                           cssColor(granted ? liveColor : borderColor)));
        card.check->setVisible(granted);
        card.grant->setVisible(!granted);
        card.grantLabel->setVisible(!pending);
        card.spinner->setVisible(pending);
        // While the request runs the button dims and ignores taps.
        card.grant->setDisabled(pending);
    }
    m_warning->setVisible(!m_permissions.allRequiredGranted());
}

void PermissionRequestScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    QPointer<PermissionRequestScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                spawn(self->m_permissions.initialize());
        },
        Qt::QueuedConnection);
}

void PermissionRequestScreen::onContinue() {
    if (!Navigator::isMounted(this))
        return;
    Navigator *navigator = Navigator::of(this);
    UserLocalStorageService &session = m_providers.read<UserLocalStorageService>();
    if (session.hasSeenMonitoringInfo())
        openTracker(*navigator);
    else
        navigator->replace(new OnboardingScreen(m_providers), Transition::slideFromRight);
}

} // namespace velmora
