#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "velmora_app_export.h"

class QVariantAnimation;

namespace velmora {

// Pages side by side, one filling the view at a time. The user moves between them by dragging
// with the mouse or with the Left and Right keys; code moves with jumpToPage and animateToPage.
// The current index changes as soon as the view is closer to another page than to the one it
// was on, and pageChanged reports each change.
class VELMORA_APP_EXPORT PageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int keyAnimationMs = 280;

    explicit PageView(QWidget *parent = nullptr);

    // The view takes the page.
    void addPage(QWidget *page);
    int count() const { return int(m_pages.size()); }
    QWidget *page(int index) const;
    int currentIndex() const { return m_index; }
    // The scroll position in pages: 1.5 is halfway between the second and the third page.
    qreal position() const { return m_position; }

    void jumpToPage(int index);
    void animateToPage(int index, int durationMs, const QEasingCurve &curve = QEasingCurve::OutCubic);
    bool isAnimating() const;

signals:
    void pageChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setPosition(qreal position);
    void layoutPages();

    std::vector<QPointer<QWidget>> m_pages;
    qreal m_position = 0;
    int m_index = 0;
    QVariantAnimation *m_animation;

    bool m_dragging = false;
    qreal m_dragStartX = 0;
    qreal m_dragStartPosition = 0;
};

} // namespace velmora
