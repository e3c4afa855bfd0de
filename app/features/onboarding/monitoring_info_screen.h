#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {

class Navigator;
class ProviderList;

// Tells the user, once, what the workspace records; confirming it leads to the tracker.
class VELMORA_APP_EXPORT MonitoringInfoScreen : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringInfoScreen(ProviderList &providers, QWidget *parent = nullptr);

    // The tracker in place of every page once the information was confirmed; otherwise this
    // screen in place of the current page.
    static void show(Navigator &navigator);
    using QWidget::show;

private:
    QCoro::Task<> _confirm();

    ProviderList &m_providers;
    bool m_confirming = false;
};

} // namespace velmora
