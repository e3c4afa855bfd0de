#include "custom_on_tap.h"

#include "shared/haptic_feedback.h"

#include <QPainter>
#include <QVBoxLayout>

namespace velmora {

CustomOnTap::CustomOnTap(const QString &accessibleName, QWidget *child, std::function<void()> action,
                         QWidget *parent)
    : QAbstractButton(parent), m_child(child ? child : new QWidget()), m_action(std::move(action)) {
    setAccessibleName(accessibleName);
    setText(accessibleName);
    setFocusPolicy(Qt::TabFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_child);
    // The child only shows; the wrapper takes every press.
    m_child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, &CustomOnTap::tap);
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

void CustomOnTap::setHighlightColor(const QColor &color) {
    m_highlightColor = color;
    update();
}

void CustomOnTap::setSplashColor(const QColor &color) {
    m_splashColor = color;
    update();
}

QSize CustomOnTap::sizeHint() const {
    return layout()->sizeHint();
}

QSize CustomOnTap::minimumSizeHint() const {
    return layout()->minimumSize();
}

void CustomOnTap::paintEvent(QPaintEvent *) {
    if (!isDown())
        return;
    QPainter painter(this);
    if (m_highlightColor.alpha() > 0)
        painter.fillRect(rect(), m_highlightColor);
    if (m_splashColor.alpha() > 0)
        painter.fillRect(rect(), m_splashColor);
}

void CustomOnTap::tap() {
    doHepticFeedback(); // a tick, not waited for
    // A copy, so an action that replaces the action still runs to its end.
    if (auto action = m_action)
        action();
}

} // namespace velmora
