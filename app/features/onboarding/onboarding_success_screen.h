#pragma once

#include <QWidget>

#include "velmora_app_export.h"

namespace velmora {

class ProviderList;
struct AuthUser;

// The end of the introduction: a greeting, then either the tracker (through the monitoring
// information) or the introduction once more.
class VELMORA_APP_EXPORT OnboardingSuccessScreen : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingSuccessScreen(ProviderList &providers, QWidget *parent = nullptr);

    // The first name of the user who signed in during this run, or "User".
    static QString _greetedName(const AuthUser *user);

private:
    void startTracking();
    void lookAgain();

    ProviderList &m_providers;
};

} // namespace velmora
