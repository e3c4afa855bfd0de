#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>

#include "velmora_app_export.h"

namespace velmora {

class Navigator;
class ProviderList;

// One thing the employer's workspace records.
struct _MonitorItem {
    const char *icon;
    const char *title;
    const char *description;
};

// The symbol at the top: a toggle switch in two concentric circles of the accent colour.
class VELMORA_APP_EXPORT _HeaderIcon : public QWidget {
    Q_OBJECT
public:
    explicit _HeaderIcon(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One monitoring item: icon, title, description and the "ACTIVE" tag. Information only.
class VELMORA_APP_EXPORT _MonitorCard : public QWidget {
    Q_OBJECT
public:
    explicit _MonitorCard(const _MonitorItem &item, QWidget *parent = nullptr);
};

// Tells the user, once, what the workspace records; confirming it leads to the tracker.
class VELMORA_APP_EXPORT MonitoringInfoScreen : public QWidget {
    Q_OBJECT
public:
    static const std::array<_MonitorItem, 4> &items();

    explicit MonitoringInfoScreen(ProviderList &providers, QWidget *parent = nullptr);

    // The tracker in place of every page once the information was confirmed; otherwise this
    // screen in place of the current page.
    static void show(Navigator &navigator);
    using QWidget::show;

    QCoro::Task<> _confirm();

private:
    ProviderList &m_providers;
    bool m_confirming = false;
};

} // namespace velmora
