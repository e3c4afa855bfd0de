#include "features/onboarding/monitoring_info_screen.h"

#include "components/custom_button.h"
#include "features/app_routes.h"
#include "platform/navigator.h"
#include "platform/provider_list.h"
#include "shared/app_colors.h"
#include "shared/async.h"
#include "shared/screen_parts.h"
#include "shared/user_local_storage_service.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <array>

namespace velmora {
namespace {

UserLocalStorageService &sessionOf(ProviderList &providers) {
    return providers.read<UserLocalStorageService>();
}

// One thing the employer's workspace records.
struct MonitorItem {
    const char *icon;
    const char *title;
    const char *description;
};

const std::array<MonitorItem, 4> monitorItems{{
    {"assets/svgs/screen_shot.svg", QT_TRANSLATE_NOOP("velmora::MonitoringInfoScreen", "Screenshots"),
     QT_TRANSLATE_NOOP("velmora::MonitoringInfoScreen", "Taken every 10 mins during active sessions")},
    {"assets/svgs/app_browser_user.svg",
     QT_TRANSLATE_NOOP("velmora::MonitoringInfoScreen", "App & Browser Usage"),
     QT_TRANSLATE_NOOP("velmora::MonitoringInfoScreen", "Apps open & URLs visited (tab title only)")},
    {"assets/svgs/activity_level.svg", QT_TRANSLATE_NOOP("velmora::MonitoringInfoScreen", "Activity Level"),
     QT_TRANSLATE_NOOP("velmora::MonitoringInfoScreen",
                       "Keyboard & mouse frequency \u2014 not what you type")},
    {"assets/svgs/time_attendance.svg",
     QT_TRANSLATE_NOOP("velmora::MonitoringInfoScreen", "Time & Attendance"),
     QT_TRANSLATE_NOOP("velmora::MonitoringInfoScreen", "When you clock in/out and total hours worked")},
}};

// The symbol at the top: a toggle switch in two concentric circles of the accent colour.
class HeaderIcon final : public QWidget {
public:
    explicit HeaderIcon(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("HeaderIcon"));
        setFixedSize(72, 72);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor outer = primaryColor;
        outer.setAlphaF(0.12);
        QColor inner = primaryColor;
        inner.setAlphaF(0.25);
        const QPointF centre = QRectF(rect()).center();
        painter.setBrush(outer);
        painter.drawEllipse(centre, 36, 36);
        painter.setBrush(inner);
        painter.drawEllipse(centre, 26, 26);
        // The switch, turned on.
        const QRectF track(centre.x() - 13, centre.y() - 7, 26, 14);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track, 7, 7);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(track.right() - 7, track.center().y()), 4, 4);
    }
};

// One monitoring item: icon, title, description and the "ACTIVE" tag. Information only.
class MonitorCard final : public QWidget {
public:
    MonitorCard(const MonitorItem &item, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("MonitorCard"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(
            QStringLiteral("#MonitorCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
                .arg(cssColor(whiteAt(0.03)), cssColor(borderColor)));
        const QString title = QCoreApplication::translate("velmora::MonitoringInfoScreen", item.title);
        setAccessibleName(title);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        row->addWidget(assetImage(QString::fromUtf8(item.icon), QSize(44, 44), this), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        texts->addWidget(styledLabel(title, txStyle13Boldwt(), Qt::AlignLeft | Qt::AlignVCenter, this));
        texts->addWidget(
            styledLabel(QCoreApplication::translate("velmora::MonitoringInfoScreen", item.description),
                        txStyle11().withColor(whiteAt(0.55)), Qt::AlignLeft | Qt::AlignTop, this));
        row->addLayout(texts, 1);
        QLabel *tag = styledLabel(QCoreApplication::translate("velmora::MonitoringInfoScreen", "ACTIVE"),
                                  txStyle10Bold().withColor(liveColor), Qt::AlignCenter, this);
        tag->setWordWrap(false);
        tag->setObjectName(QStringLiteral("tag"));
        row->addWidget(tag, 0, Qt::AlignVCenter);
    }
};

} // namespace

MonitoringInfoScreen::MonitoringInfoScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers) {
    setObjectName(QStringLiteral("MonitoringInfoScreen"));
    paintPageBackground(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(0);
    column->addWidget(new HeaderIcon(this), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    addHeading(column,
               QCoreApplication::translate("velmora::MonitoringInfoScreen", "What your employer monitors"),
               txStyle18Bold().withColor(Qt::white),
               QCoreApplication::translate("velmora::MonitoringInfoScreen",
                                           "Your admin has configured activity tracking for this workspace. "
                                           "Here's exactly what's captured while you're active."),
               txStyle12().withColor(whiteAt(0.55)), 6);

    QVBoxLayout *cards = cardColumn(this);
    for (const MonitorItem &item : monitorItems)
        cards->addWidget(new MonitorCard(item, cards->parentWidget()));
    addCardList(column, cards, QStringLiteral("monitorList"));

    CustomButtonSettings confirm;
    confirm.label = QCoreApplication::translate("velmora::MonitoringInfoScreen", "I understand, continue");
    confirm.labelColor = Qt::white;
    confirm.action = [this] {
        spawn(_confirm());
    };
    confirm.height = 46;
    auto *button = new CustomButton(std::move(confirm), this);
    button->setObjectName(QStringLiteral("understandButton"));
    column->addWidget(button);
}

void MonitoringInfoScreen::show(Navigator &navigator) {
    if (sessionOf(navigator.providers()).hasSeenMonitoringInfo())
        openTracker(navigator);
    else
        navigator.replace(new MonitoringInfoScreen(navigator.providers()), Transition::slideFromRight);
}

QCoro::Task<> MonitoringInfoScreen::_confirm() {
    // One confirmation is enough; a second tap while the flag is stored changes nothing.
    if (m_confirming)
        co_return;
    m_confirming = true;
    QPointer<MonitoringInfoScreen> self(this);
    co_await sessionOf(m_providers).markMonitoringInfoSeen();
    if (!self || !Navigator::isMounted(self))
        co_return;
    openTracker(*Navigator::of(self));
}

} // namespace velmora
