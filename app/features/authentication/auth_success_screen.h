#pragma once

#include <QWidget>

#include <chrono>
#include <memory>

#include "velmora_app_export.h"

namespace velmora {

class PeriodicTimer;
class ProviderList;
struct AuthUser;

// A short "Signed in!" before the permission screen takes over the whole stack.
class VELMORA_APP_EXPORT AuthSuccessScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds moveOnAfter{3000};

    // The wait runs on the Timers in the provider list, or the event loop's.
    explicit AuthSuccessScreen(ProviderList &providers, QWidget *parent = nullptr);
    ~AuthSuccessScreen() override;

    // "Welcome back, " + first name + " " + last name; missing names are empty.
    static QString _greeting(const AuthUser *user);

private:
    void moveOn();

    ProviderList &m_providers;
    std::unique_ptr<PeriodicTimer> m_wait;
};

} // namespace velmora
