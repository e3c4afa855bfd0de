#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {

class AuthenticationProvider;
class CustomButton;
class LoadingSpinner;
class ProviderList;

// The sign-in entry: the button that starts the device sign-in in the browser.
class VELMORA_APP_EXPORT AuthenticationScreen : public QWidget {
    Q_OBJECT
public:
    // `notice`, when there is one, is said above the sign-in button (what signing out left behind).
    explicit AuthenticationScreen(ProviderList &providers, QWidget *parent = nullptr,
                                  const QString &notice = {});

private:
    void refresh();
    QCoro::Task<> _signIn();

    ProviderList &m_providers;
    AuthenticationProvider &m_auth;
    CustomButton *m_signIn;
    QWidget *m_signInLabel;
    LoadingSpinner *m_signInSpinner;
    bool m_focusBack = false;
};

} // namespace velmora
