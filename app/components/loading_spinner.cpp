#include "loading_spinner.h"

#include <QCoreApplication>
#include <QPainter>

namespace velmora {
namespace {
constexpr int frameMs = 16;
// One turn in a little under a second.
constexpr int stepPerFrame = 6 * 16;
constexpr int arcLength = 100 * 16;
} // namespace

LoadingSpinner::LoadingSpinner(int diameter, qreal strokeWidth, const QColor &color, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_strokeWidth(strokeWidth), m_color(color) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QCoreApplication::translate("velmora::LoadingSpinner", "Loading"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(frameMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle - stepPerFrame) % (360 * 16);
        update();
    });
}

void LoadingSpinner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = m_strokeWidth / 2;
    painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_angle, arcLength);
}

void LoadingSpinner::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void LoadingSpinner::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace velmora
