#pragma once

#include <QWidget>

#include <array>
#include <vector>

#include "services/permission_service.h"
#include "velmora_app_export.h"

class QFrame;
class QLabel;

namespace velmora {

class CustomButton;
class LoadingSpinner;
class PermissionProvider;
class ProviderList;

// Lists the four permissions with their state, lets the user grant each one, and goes on to the
// introduction (or to the tracker once the monitoring information was confirmed).
class VELMORA_APP_EXPORT PermissionRequestScreen : public QWidget {
    Q_OBJECT
public:
    struct CardData {
        AppPermission permission;
        const char *icon;
        const char *title;
        const char *description;
    };
    static const std::array<CardData, 4> &_cards();

    explicit PermissionRequestScreen(ProviderList &providers, QWidget *parent = nullptr);
    ~PermissionRequestScreen() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Card {
        AppPermission permission;
        QFrame *frame;
        QLabel *check;
        CustomButton *grant;
        QWidget *grantLabel;
        LoadingSpinner *spinner;
    };

    void refresh();
    void onContinue();

    ProviderList &m_providers;
    PermissionProvider &m_permissions;
    std::vector<Card> m_cards;
    QLabel *m_warning;
    bool m_firstFrameDone = false;
};

} // namespace velmora
