#include "responsive_state.h"

#include <QVBoxLayout>

namespace velmora {

ResponsiveState::ResponsiveState(ViewState state, QWidget *idle, QWidget *busy, QWidget *dataFetched,
                                 QWidget *noDataAvailable, QWidget *error, QWidget *parent)
    : QWidget(parent), m_state(state) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const std::array<QWidget *, 5> given{idle, busy, dataFetched, noDataAvailable, error};
    for (std::size_t i = 0; i < given.size(); ++i) {
        QWidget *child = given[i];
        if (!child) {
            child = new QWidget(this);
            child->setObjectName(QStringLiteral("emptyBox"));
        }
        m_children[i] = child;
        // A widget given for several states goes into the layout once.
        if (layout->indexOf(child) < 0)
            layout->addWidget(child);
    }
    showCurrent();
}

void ResponsiveState::setViewState(ViewState state) {
    if (state == m_state)
        return;
    m_state = state;
    showCurrent();
}

QWidget *ResponsiveState::child(ViewState state) const {
    return m_children[std::size_t(state)];
}

void ResponsiveState::showCurrent() {
    QWidget *current = currentChild();
    // Hide first, so the layout never holds two visible children.
    for (QWidget *child : m_children)
        if (child != current)
            child->hide();
    current->show();
}

} // namespace velmora
