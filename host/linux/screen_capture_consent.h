#pragma once

#include <QString>

#include <functional>

namespace velmora {

// Whether the user lets this program capture the screen, where the desktop asks the user (the
// desktop portal on Wayland). Answers are "granted", "denied" or "notDetermined".
class ScreenCaptureConsent {
public:
    virtual ~ScreenCaptureConsent() = default;
    // What is known now, without asking the user.
    virtual QString state() const = 0;
    // Asks the user through the desktop's own dialog when nothing is decided, then answers.
    virtual void request(std::function<void(const QString &answer)> done) = 0;
};

} // namespace velmora
