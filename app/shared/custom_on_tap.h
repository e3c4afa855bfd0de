#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

#include "velmora_app_export.h"

namespace velmora {

// Makes a child view tappable (mouse, or Space with the keyboard focus) without any visible
// press effect of its own: a tap first gives the haptic tick, then runs the action. The two
// colours tint the view while it is pressed; both are transparent unless set.
class VELMORA_APP_EXPORT CustomOnTap : public QAbstractButton {
    Q_OBJECT
public:
    CustomOnTap(const QString &accessibleName, QWidget *child, std::function<void()> action,
                QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    QColor highlightColor() const { return m_highlightColor; }
    void setHighlightColor(const QColor &color);
    QColor splashColor() const { return m_splashColor; }
    void setSplashColor(const QColor &color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void tap();

    QWidget *m_child;
    std::function<void()> m_action;
    QColor m_highlightColor = Qt::transparent;
    QColor m_splashColor = Qt::transparent;
};

} // namespace velmora
