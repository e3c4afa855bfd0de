#pragma once

#include "linux/screen_capture_consent.h"
#include "linux/screen_cast_portal.h"

#include <QString>

#include <functional>
#include <memory>

namespace velmora {

// The "screen capture" permission on a Wayland desktop: the portal's stored consent, shared with
// the screenshot handler through the same ScreenCastPortal.
class ScreenCastConsent : public ScreenCaptureConsent {
public:
    explicit ScreenCastConsent(std::shared_ptr<ScreenCastPortal> portal) : m_portal(std::move(portal)) {}

    // "granted", "denied" or "notDetermined" (see ScreenCastPortal::consentState).
    QString state() const override { return m_portal->consentState(); }

    // Runs the portal's consent dialog where consent is not stored yet; done gets the state after
    // it, always later on the event loop, never before request returns.
    void request(std::function<void(const QString &answer)> done) override;

private:
    std::shared_ptr<ScreenCastPortal> m_portal;
};

} // namespace velmora
