#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

class QLabel;
class QPushButton;

namespace velmora {

class AuthenticationProvider;
class ProviderList;
class ResponsiveState;
class UserProvider;

// The first page: logo, name and version while it decides where the user belongs, right after
// its first frame: the sign-in screen, the permission screen or the tracker.
class VELMORA_APP_EXPORT SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(ProviderList &providers, QWidget *parent = nullptr);

    // The route decision. Every step after a wait first checks that the splash is still shown.
    QCoro::Task<> _bootstrap();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void onFirstFrame();
    // The stored sign-in could not be read (a locked keyring, a dismissed prompt, no answer):
    // says so and offers to try again, instead of waiting for ever.
    void showKeyringProblem();
    void tryAgain();

    ProviderList &m_providers;
    UserProvider &m_user;
    AuthenticationProvider &m_auth;
    QLabel *m_version;
    QLabel *m_error;
    ResponsiveState *m_state;
    QLabel *m_keyringProblem;
    QPushButton *m_tryAgain;
    bool m_firstFrameDone = false;
};

} // namespace velmora
