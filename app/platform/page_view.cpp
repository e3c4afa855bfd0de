#include "platform/page_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVariantAnimation>

#include <cmath>

namespace velmora {
namespace {
// A drag this far (in pages) is enough to move on to the neighbour.
constexpr qreal dragThreshold = 0.2;
} // namespace

PageView::PageView(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("PageView"));
    setFocusPolicy(Qt::StrongFocus);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setPosition(value.toReal()); });
}

void PageView::addPage(QWidget *page) {
    page->setParent(this);
    m_pages.emplace_back(page);
    layoutPages();
}

QWidget *PageView::page(int index) const {
    return index >= 0 && index < count() ? m_pages[std::size_t(index)].data() : nullptr;
}

void PageView::jumpToPage(int index) {
    m_animation->stop();
    setPosition(qBound(0, index, qMax(0, count() - 1)));
}

void PageView::animateToPage(int index, int durationMs, const QEasingCurve &curve) {
    const qreal target = qBound(0, index, qMax(0, count() - 1));
    m_animation->stop();
    if (durationMs <= 0 || qFuzzyCompare(target + 1, m_position + 1)) {
        setPosition(target);
        return;
    }
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(target);
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(curve);
    m_animation->start();
}

bool PageView::isAnimating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

void PageView::setPosition(qreal position) {
    m_position = qBound<qreal>(0, position, qMax(0, count() - 1));
    layoutPages();
    const int index = int(std::lround(m_position));
    if (index != m_index) {
        m_index = index;
        emit pageChanged(index);
    }
}

void PageView::layoutPages() {
    for (int i = 0; i < count(); ++i) {
        QWidget *page = m_pages[std::size_t(i)];
        if (!page)
            continue;
        const qreal offset = (i - m_position) * width();
        page->setGeometry(qRound(offset), 0, width(), height());
        // Pages out of sight are hidden, so neither Tab nor a screen reader lands on them.
        page->setVisible(std::abs(i - m_position) < 1.0);
    }
}

void PageView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutPages();
}

void PageView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || width() <= 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_animation->stop();
    m_dragging = true;
    m_dragStartX = event->position().x();
    m_dragStartPosition = m_position;
    event->accept();
}

void PageView::mouseMoveEvent(QMouseEvent *event) {
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    setPosition(m_dragStartPosition - (event->position().x() - m_dragStartX) / width());
    event->accept();
}

void PageView::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    const qreal moved = m_position - m_dragStartPosition;
    const int from = int(std::lround(m_dragStartPosition));
    int target = from;
    if (moved > dragThreshold)
        target = int(std::ceil(m_position));
    else if (moved < -dragThreshold)
        target = int(std::floor(m_position));
    animateToPage(target, keyAnimationMs);
    event->accept();
}

void PageView::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Right:
        animateToPage(m_index + 1, keyAnimationMs);
        break;
    case Qt::Key_Left:
        animateToPage(m_index - 1, keyAnimationMs);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace velmora
