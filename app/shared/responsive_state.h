#pragma once

#include <QWidget>

#include <array>

#include "shared/base_notifier.h"
#include "velmora_app_export.h"

namespace velmora {

// Shows one of five children, chosen by a view state: Idle, Busy, DataFetched, NoDataAvailable,
// Error. Only the chosen child is visible and takes space. The same widget may serve several
// states (an empty box for Idle and DataFetched, say); a missing child is an empty box.
class VELMORA_APP_EXPORT ResponsiveState : public QWidget {
    Q_OBJECT
public:
    ResponsiveState(ViewState state, QWidget *idle, QWidget *busy, QWidget *dataFetched,
                    QWidget *noDataAvailable, QWidget *error, QWidget *parent = nullptr);

    ViewState viewState() const { return m_state; }
    void setViewState(ViewState state);

    QWidget *child(ViewState state) const;
    QWidget *currentChild() const { return child(m_state); }

private:
    void showCurrent();

    ViewState m_state;
    std::array<QWidget *, 5> m_children{};
};

} // namespace velmora
