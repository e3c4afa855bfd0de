#include "platform/navigator.h"

#include "shared/desktop_menu_bar.h"
#include "shared/logging.h"
#include "shared/tablet_frame.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QVariantAnimation>

#include <algorithm>

namespace velmora {
namespace {

QWidget *defaultPageBuilder(QWidget *page) {
    return new DesktopMenuBar(new TabletFrame(page));
}

} // namespace

Navigator::Navigator(ProviderList &providers, QWidget *parent)
    : QWidget(parent), m_providers(providers), m_builder(defaultPageBuilder),
      m_animation(new QVariantAnimation(this)), m_snackBar(new QLabel(this)) {
    setObjectName(QStringLiteral("Navigator"));

    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { applyProgress(value.toReal()); });
    connect(m_animation, &QVariantAnimation::finished, this, &Navigator::endTransition);

    m_snackBar->setObjectName(QStringLiteral("snackBar"));
    m_snackBar->setWordWrap(true);
    m_snackBar->setAttribute(Qt::WA_StyledBackground);
    m_snackBar->setStyleSheet(QStringLiteral("QLabel#snackBar { background: #33333F; color: #F5F5F7; "
                                             "border-radius: 6px; padding: 12px 16px; font-size: 13px; }"));
    m_snackBar->hide();
    m_snackBarTimer.setSingleShot(true);
    m_snackBarTimer.setInterval(snackBarMs);
    connect(&m_snackBarTimer, &QTimer::timeout, this, &Navigator::hideSnackBar);
}

Navigator::~Navigator() {
    // The pages go with their wrappers, which are children; none of them is on the stack by then.
    m_routes.clear();
}

Navigator *Navigator::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<const Navigator *>(w))
            return const_cast<Navigator *>(navigator);
    }
    return nullptr;
}

bool Navigator::isMounted(const QWidget *page) {
    if (!page)
        return false;
    const Navigator *navigator = of(page);
    return navigator && navigator->contains(page);
}

QString Navigator::routeNameOf(const QWidget *page) {
    if (!page)
        return QString();
    const QString className = QString::fromLatin1(page->metaObject()->className());
    return QLatin1Char('/') + className.section(QStringLiteral("::"), -1);
}

void Navigator::setPageBuilder(PageBuilder builder) {
    m_builder = builder ? std::move(builder) : PageBuilder(defaultPageBuilder);
}

Navigator::Route Navigator::makeRoute(QWidget *page, Transition transition) {
    Route route;
    route.page = page;
    route.name = routeNameOf(page);
    route.transition = transition;
    QWidget *wrapper = m_builder(page);
    wrapper->setParent(this);
    wrapper->setGeometry(rect());
    route.wrapper = wrapper;
    return route;
}

void Navigator::push(QWidget *page, Transition transition) {
    if (!page)
        return;
    endTransition();
    QWidget *below = currentWrapper();
    m_routes.push_back(makeRoute(page, transition));
    transit(m_routes.back().wrapper, transition, Motion::in, below, {});
    logShownRoute();
}

void Navigator::replace(QWidget *page, Transition transition) {
    if (!page)
        return;
    endTransition();
    std::vector<Route> old;
    if (!m_routes.empty()) {
        old.push_back(m_routes.back());
        m_routes.pop_back();
    }
    QWidget *below = old.empty() ? currentWrapper() : old.front().wrapper.data();
    m_routes.push_back(makeRoute(page, transition));
    std::vector<QPointer<QWidget>> leaving;
    removed(std::move(old), leaving);
    transit(m_routes.back().wrapper, transition, Motion::in, below, std::move(leaving));
    logShownRoute();
}

void Navigator::replaceAll(QWidget *page, Transition transition) {
    if (!page)
        return;
    endTransition();
    std::vector<Route> old;
    old.swap(m_routes);
    QWidget *below = old.empty() ? nullptr : old.back().wrapper.data();
    m_routes.push_back(makeRoute(page, transition));
    std::vector<QPointer<QWidget>> leaving;
    removed(std::move(old), leaving);
    transit(m_routes.back().wrapper, transition, Motion::in, below, std::move(leaving));
    logShownRoute();
}

bool Navigator::back() {
    if (!canGoBack())
        return false;
    endTransition();
    std::vector<Route> old{m_routes.back()};
    m_routes.pop_back();
    const Transition transition = old.front().transition;
    QWidget *moving = old.front().wrapper;
    std::vector<QPointer<QWidget>> leaving;
    removed(std::move(old), leaving);
    transit(moving, transition, Motion::out, currentWrapper(), std::move(leaving));
    logShownRoute();
    return true;
}

void Navigator::logShownRoute() {
    // Which screen a person is looking at, for a log read after the fact (and for start checks).
    qCInfo(lcNavigator).noquote() << "showing" << currentRouteName();
}

void Navigator::removed(std::vector<Route> routes, std::vector<QPointer<QWidget>> &leaving) {
    for (const Route &route : routes) {
        leaving.push_back(route.wrapper);
        if (route.page)
            emit routeRemoved(route.page);
    }
}

void Navigator::transit(QWidget *moving, Transition transition, Motion motion, QWidget *revealed,
                        std::vector<QPointer<QWidget>> leaving) {
    m_moving = moving;
    m_revealed = revealed;
    m_transition = transition;
    m_motion = motion;
    m_leaving = std::move(leaving);

    // Only the two pages taking part are on screen while it runs: the one that moves on top.
    for (const Route &route : m_routes) {
        if (route.wrapper && route.wrapper != moving && route.wrapper != revealed)
            route.wrapper->hide();
    }
    for (const QPointer<QWidget> &wrapper : m_leaving) {
        if (wrapper && wrapper != moving && wrapper != revealed)
            wrapper->hide();
    }
    if (revealed) {
        revealed->setGeometry(rect());
        revealed->show();
    }
    if (moving) {
        moving->show();
        moving->raise();
    }
    m_snackBar->raise();
    if (motion == Motion::in)
        focusPage(moving);
    else
        focusPage(revealed);
    emit routesChanged();

    const bool animate = moving && transition != Transition::none && m_durationMs > 0 && isVisible();
    if (!animate) {
        endTransition();
        return;
    }
    if (transition == Transition::fade)
        moving->setGraphicsEffect(new QGraphicsOpacityEffect(moving));
    applyProgress(0.0);
    m_animation->setDuration(m_durationMs);
    m_animation->setEasingCurve(motion == Motion::in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    m_animation->start();
}

void Navigator::applyProgress(qreal t) {
    QWidget *moving = m_moving;
    if (!moving)
        return;
    // How far the moving page is from its place: 1 is off screen, 0 in place.
    const qreal away = m_motion == Motion::in ? 1.0 - t : t;
    QRect place = rect();
    switch (m_transition) {
    case Transition::slideFromRight:
        place.translate(qRound(away * width()), 0);
        break;
    case Transition::slideFromLeft:
        place.translate(-qRound(away * width()), 0);
        break;
    case Transition::slideFromBottom:
        place.translate(0, qRound(away * height()));
        break;
    case Transition::fade:
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(moving->graphicsEffect()))
            effect->setOpacity(1.0 - away);
        break;
    case Transition::none:
        break;
    }
    moving->setGeometry(place);
}

void Navigator::endTransition() {
    if (m_animation->state() != QAbstractAnimation::Stopped) {
        // Finishing it brings us back here through finished().
        m_animation->setCurrentTime(m_animation->duration());
        if (m_animation->state() != QAbstractAnimation::Stopped)
            m_animation->stop();
        return;
    }
    if (m_moving) {
        m_moving->setGraphicsEffect(nullptr);
        m_moving->setGeometry(rect());
    }
    m_moving = nullptr;
    m_revealed = nullptr;
    const std::vector<QPointer<QWidget>> leaving = std::move(m_leaving);
    m_leaving.clear();
    for (const QPointer<QWidget> &wrapper : leaving) {
        if (!wrapper)
            continue;
        wrapper->hide();
        // Later: the page may be the one whose code asked for the change.
        wrapper->deleteLater();
    }
    QWidget *top = currentWrapper();
    for (const Route &route : m_routes) {
        if (route.wrapper && route.wrapper != top)
            route.wrapper->hide();
    }
    if (top) {
        top->setGeometry(rect());
        top->show();
    }
}

bool Navigator::contains(const QWidget *page) const {
    return page && std::any_of(m_routes.begin(), m_routes.end(),
                               [page](const Route &route) { return route.page == page; });
}

QWidget *Navigator::currentPage() const {
    return m_routes.empty() ? nullptr : m_routes.back().page.data();
}

QWidget *Navigator::currentWrapper() const {
    return m_routes.empty() ? nullptr : m_routes.back().wrapper.data();
}

QString Navigator::currentRouteName() const {
    return m_routes.empty() ? QString() : m_routes.back().name;
}

QStringList Navigator::routeNames() const {
    QStringList names;
    for (const Route &route : m_routes)
        names << route.name;
    return names;
}

void Navigator::focusPage(QWidget *wrapper) {
    if (!wrapper)
        return;
    // The first control of the page, so that Tab and Enter work on it straight away.
    QWidget *w = wrapper;
    for (int guard = 0; guard < 1000; ++guard) {
        w = w->nextInFocusChain();
        if (!w || w == wrapper)
            break;
        if (wrapper->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(wrapper)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    wrapper->setFocus(Qt::OtherFocusReason);
}

void Navigator::showSnackBar(const QString &text) {
    m_snackBar->setText(text);
    m_snackBar->setAccessibleName(text);
    placeSnackBar();
    m_snackBar->show();
    m_snackBar->raise();
    m_snackBarTimer.start();
}

QString Navigator::snackBarText() const {
    return m_snackBar->isHidden() ? QString() : m_snackBar->text();
}

void Navigator::hideSnackBar() {
    m_snackBarTimer.stop();
    m_snackBar->hide();
}

void Navigator::placeSnackBar() {
    constexpr int margin = 12;
    const int width = qMax(0, this->width() - 2 * margin);
    const int height = m_snackBar->heightForWidth(width) > 0 ? m_snackBar->heightForWidth(width)
                                                             : m_snackBar->sizeHint().height();
    m_snackBar->setGeometry(margin, this->height() - margin - height, width, height);
}

bool Navigator::isAnimating() const {
    if (m_animation->state() == QAbstractAnimation::Running)
        return true;
    const auto animations = findChildren<QAbstractAnimation *>();
    return std::any_of(animations.begin(), animations.end(), [](const QAbstractAnimation *a) {
        return a->state() == QAbstractAnimation::Running && a->totalDuration() >= 0;
    });
}

void Navigator::finishAnimations() {
    // Ending one animation may start another (a page change lights the next indicator), so go
    // round until nothing finite runs.
    for (int round = 0; round < 16; ++round) {
        endTransition();
        QList<QPointer<QAbstractAnimation>> running;
        for (QAbstractAnimation *animation : findChildren<QAbstractAnimation *>()) {
            if (animation != m_animation && animation->state() == QAbstractAnimation::Running &&
                animation->totalDuration() >= 0)
                running << animation;
        }
        if (running.isEmpty())
            return;
        for (const QPointer<QAbstractAnimation> &animation : running) {
            if (animation && animation->state() == QAbstractAnimation::Running)
                animation->setCurrentTime(animation->totalDuration());
        }
    }
}

void Navigator::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    for (const Route &route : m_routes) {
        if (route.wrapper)
            route.wrapper->setGeometry(rect());
    }
    for (const QPointer<QWidget> &wrapper : m_leaving) {
        if (wrapper)
            wrapper->setGeometry(rect());
    }
    if (m_animation->state() == QAbstractAnimation::Running)
        applyProgress(m_animation->currentValue().toReal());
    if (!m_snackBar->isHidden())
        placeSnackBar();
}

void Navigator::keyPressEvent(QKeyEvent *event) {
    // Buttons take Space themselves; Enter and Return reach us when the focused button leaves
    // them, and press it the same way.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        if (button && isAncestorOf(button) && button->isEnabled() && button->isVisible()) {
            button->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace velmora
