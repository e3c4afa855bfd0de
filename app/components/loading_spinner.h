#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include "velmora_app_export.h"

namespace velmora {

// An indeterminate progress ring: an arc that turns while the spinner is visible.
class VELMORA_APP_EXPORT LoadingSpinner : public QWidget {
    Q_OBJECT
public:
    LoadingSpinner(int diameter, qreal strokeWidth, const QColor &color, QWidget *parent = nullptr);

    int diameter() const { return m_diameter; }
    qreal strokeWidth() const { return m_strokeWidth; }
    QColor color() const { return m_color; }
    bool isSpinning() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    qreal m_strokeWidth;
    QColor m_color;
    int m_angle = 0; // sixteenths of a degree, as QPainter::drawArc takes them
    QTimer m_timer;
};

} // namespace velmora
