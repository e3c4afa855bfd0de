#include "features/onboarding/onboarding_screen.h"

#include "components/custom_button.h"
#include "features/onboarding/onboarding_success_screen.h"
#include "platform/navigator.h"
#include "platform/page_view.h"
#include "shared/app_colors.h"
#include "shared/screen_parts.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <array>

namespace velmora {
namespace {

constexpr int barWidth = 24;
constexpr int barHeight = 4;
constexpr int barGap = 6;

// One page of the introduction.
struct OnboardingPage {
    const char *image;
    const char *title; // two lines, split at the line break
    const char *text;
    const char *button;
};

const std::array<OnboardingPage, 3> introPages{{
    {"assets/svgs/track_time.svg",
     QT_TRANSLATE_NOOP("velmora::OnboardingScreen", "Track time,\neffortlessly"),
     QT_TRANSLATE_NOOP(
         "velmora::OnboardingScreen",
         "Hit Start when you begin work, Pause for breaks, Stop when you're done. That's it \u2014 Velmora "
         "handles everything else."),
     QT_TRANSLATE_NOOP("velmora::OnboardingScreen", "Next")},
    {"assets/svgs/screen_capture.svg",
     QT_TRANSLATE_NOOP("velmora::OnboardingScreen", "Screenshots show\nyour work"),
     QT_TRANSLATE_NOOP(
         "velmora::OnboardingScreen",
         "Every 10 minutes, Velmora quietly captures your screen. Your manager can review these in your work "
         "diary \u2014 giving everyone full visibility."),
     QT_TRANSLATE_NOOP("velmora::OnboardingScreen", "Next")},
    {"assets/svgs/submit_time_sheet.svg",
     QT_TRANSLATE_NOOP("velmora::OnboardingScreen", "Submit timesheets\nin one click"),
     QT_TRANSLATE_NOOP(
         "velmora::OnboardingScreen",
         "At the end of each day, review your tracked time and submit for manager approval. No spreadsheets, "
         "no manual entry."),
     QT_TRANSLATE_NOOP("velmora::OnboardingScreen", "Show me around")},
}};

QWidget *makePage(const OnboardingPage &page, QWidget *parent) {
    auto *widget = new QWidget(parent);
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(0);
    column->addStretch(1);
    QLabel *image = assetImage(QString::fromUtf8(page.image), QSize(84, 84), widget);
    image->setAccessibleName(QCoreApplication::translate("velmora::OnboardingScreen", page.title)
                                 .replace(QLatin1Char('\n'), QLatin1Char(' ')));
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    QLabel *title =
        addHeading(column, QCoreApplication::translate("velmora::OnboardingScreen", page.title),
                   txStyle20Boldwt(), QCoreApplication::translate("velmora::OnboardingScreen", page.text),
                   txStyle13().withColor(whiteAt(0.55)), 10);
    title->setObjectName(QStringLiteral("pageTitle"));
    column->addStretch(1);
    return widget;
}

// The ease-out curve: quick start, gentle stop.
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

ProgressBars::ProgressBars(int count, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ProgressBars"));
    setFixedSize(count * barWidth + (count - 1) * barGap, barHeight);
    for (int i = 0; i < count; ++i) {
        auto *animation = new QVariantAnimation(this);
        animation->setDuration(colourChangeMs);
        const int index = i;
        connect(animation, &QVariantAnimation::valueChanged, this, [this, index](const QVariant &value) {
            m_bars[std::size_t(index)].color = value.value<QColor>();
            update();
        });
        m_bars.push_back({i == 0 ? activeColor() : inactiveColor(), animation});
    }
    setAccessibleName(QCoreApplication::translate("velmora::OnboardingScreen", "Page 1 of %1").arg(count));
}

QColor ProgressBars::activeColor() {
    return primaryColor;
}
QColor ProgressBars::inactiveColor() {
    return whiteAt(0.12);
}

QColor ProgressBars::barColor(int index) const {
    return index >= 0 && index < int(m_bars.size()) ? m_bars[std::size_t(index)].color : QColor();
}

void ProgressBars::setCurrent(int index) {
    for (int i = 0; i < int(m_bars.size()); ++i) {
        Bar &bar = m_bars[std::size_t(i)];
        const QColor target = i == index ? activeColor() : inactiveColor();
        const bool heading = bar.animation->state() == QAbstractAnimation::Running &&
                             bar.animation->endValue().value<QColor>() == target;
        if (bar.color == target || heading)
            continue;
        bar.animation->stop();
        bar.animation->setStartValue(bar.color);
        bar.animation->setEndValue(target);
        bar.animation->start();
    }
    setAccessibleName(QCoreApplication::translate("velmora::OnboardingScreen", "Page %1 of %2")
                          .arg(index + 1)
                          .arg(m_bars.size()));
}

void ProgressBars::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < int(m_bars.size()); ++i) {
        painter.setBrush(m_bars[std::size_t(i)].color);
        painter.drawRoundedRect(QRectF(i * (barWidth + barGap), 0, barWidth, barHeight), barHeight / 2.0,
                                barHeight / 2.0);
    }
}

OnboardingScreen::OnboardingScreen(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers) {
    setObjectName(QStringLiteral("OnboardingScreen"));
    paintPageBackground(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 28, 24, 16);
    column->setSpacing(0);

    m_bars = new ProgressBars(int(introPages.size()), this);
    column->addWidget(m_bars, 0, Qt::AlignHCenter);

    m_pageView = new PageView(this);
    m_pageView->setAccessibleName(
        QCoreApplication::translate("velmora::OnboardingScreen", "Introduction pages"));
    for (const OnboardingPage &page : introPages)
        m_pageView->addPage(makePage(page, m_pageView));
    column->addWidget(m_pageView, 1);
    connect(m_pageView, &PageView::pageChanged, this, &OnboardingScreen::onPageChanged);

    CustomButtonSettings button;
    button.label = QCoreApplication::translate("velmora::OnboardingScreen", introPages[0].button);
    button.labelColor = Qt::white;
    button.action = [this] {
        _onNext();
    };
    button.height = 46;
    m_button = new CustomButton(std::move(button), this);
    m_button->setObjectName(QStringLiteral("nextButton"));
    column->addWidget(m_button);
    column->addSpacing(6);

    QPushButton *skip = textLink(
        QCoreApplication::translate("velmora::OnboardingScreen", "Skip intro"),
        txStyle13().withColor(whiteAt(0.45)), [this] { _goToSuccess(); }, this);
    skip->setObjectName(QStringLiteral("skipIntroButton"));
    column->addWidget(skip, 0, Qt::AlignHCenter);

    setTabOrder(m_button, skip);
    setTabOrder(skip, m_pageView);
}

void OnboardingScreen::onPageChanged(int index) {
    m_currentPage = index;
    m_bars->setCurrent(index);
    m_button->setLabel(
        QCoreApplication::translate("velmora::OnboardingScreen", introPages[std::size_t(index)].button));
}

void OnboardingScreen::_onNext() {
    if (m_currentPage >= int(introPages.size()) - 1) {
        _goToSuccess();
        return;
    }
    m_pageView->animateToPage(m_currentPage + 1, pageChangeMs, easeOut());
}

void OnboardingScreen::_goToSuccess() {
    if (!Navigator::isMounted(this))
        return;
    Navigator::of(this)->replace(new OnboardingSuccessScreen(m_providers), Transition::slideFromRight);
}

} // namespace velmora
