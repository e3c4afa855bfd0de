#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

class QLabel;
class QVariantAnimation;

namespace velmora {

class AuthenticationProvider;
class ProviderList;

// Waits while the user approves this device in the browser. The screen owns the polling: it
// starts after the first frame, and Cancel stops it and goes back.
class VELMORA_APP_EXPORT AuthConfirmationScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int cycleMs = 1100;

    explicit AuthConfirmationScreen(ProviderList &providers, QWidget *parent = nullptr);
    ~AuthConfirmationScreen() override;

    // The three-dot indicator: dot `index` (0 to 2) at animation value `value` (0 to 1).
    static qreal _dotPhase(qreal value, int index);
    // Lit (in the accent colour) during the first half of its phase.
    static bool _dotLit(qreal phase);
    static qreal _dotScale(qreal phase);

    QVariantAnimation *animation() const { return m_animation; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void cancel();
    QCoro::Task<> _poll();

    ProviderList &m_providers;
    AuthenticationProvider &m_auth;
    QVariantAnimation *m_animation;
    QLabel *m_userCode;
    bool m_firstFrameDone = false;
};

} // namespace velmora
