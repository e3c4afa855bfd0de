#include "tablet_frame.h"

#include <QVBoxLayout>

namespace velmora {

TabletFrame::TabletFrame(QWidget *child, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabletFrame"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The page's own limits are the frame's limits.
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    setChild(child);
}

void TabletFrame::setChild(QWidget *child) {
    if (child && child == m_child)
        return;
    if (m_child) {
        layout()->removeWidget(m_child);
        m_child->hide();
        m_child->deleteLater();
    }
    if (!child) {
        child = new QWidget();
        child->setObjectName(QStringLiteral("emptyBox"));
    }
    m_child = child;
    layout()->addWidget(child);
    child->show();
}

} // namespace velmora
