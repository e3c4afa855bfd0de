#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/api/models/auth_poll_response_model.h"
#include "shared/base_notifier.h"
#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

class AuthApi;
class Clock;
class DeviceInfoSource;
class Sleeper;
class UrlOpener;
class UserLocalStorageService;

// Signs the user in with a device code: asks the server for a code, opens the verification page
// in the browser, and polls until the user approved this device there.
class VELMORA_APP_EXPORT AuthenticationProvider : public BaseNotifier {
    Q_OBJECT
public:
    AuthenticationProvider(std::unique_ptr<AuthApi> api, UserLocalStorageService &session,
                           std::unique_ptr<DeviceInfoSource> device, std::unique_ptr<UrlOpener> opener,
                           const Clock &clock, Sleeper &sleeper, QObject *parent = nullptr);
    ~AuthenticationProvider() override;

    QCoro::Task<bool> initSignIn();
    QCoro::Task<bool> pollUntilApproved();
    void cancelPolling();
    QCoro::Task<bool> openVerificationUrlAgain();
    void loadAppVersion();

    bool isStarting() const { return m_isStarting; }
    bool isPolling() const { return m_isPolling; }
    bool isCancelled() const { return m_cancelled; }
    const std::optional<QString> &signInError() const { return m_signInError; }
    const std::optional<QString> &userCode() const { return m_userCode; }
    const std::optional<QString> &verificationUri() const { return m_verificationUri; }
    const std::optional<QString> &verificationUriComplete() const { return m_verificationUriComplete; }
    const std::optional<AuthUser> &user() const { return m_user; }
    const std::optional<QString> &appVersion() const { return m_appVersion; }
    qint64 expiresInSeconds() const { return m_expiresInSeconds; }
    qint64 pollIntervalSeconds() const { return m_pollIntervalSeconds; }
    const std::optional<DateTime> &expiresAt() const { return m_expiresAt; }

signals:
    // A sign-in completed and its tokens are stored.
    void signedIn();

private:
    QCoro::Task<QString> _resolveDeviceName();
    QCoro::Task<bool> _openVerificationUrl();
    QCoro::Task<bool> _completeSession(const AuthPollData &data);
    QCoro::Task<> _wait();
    void fail(const QString &message);

    std::unique_ptr<AuthApi> m_api;
    UserLocalStorageService &m_session;
    std::unique_ptr<DeviceInfoSource> m_device;
    std::unique_ptr<UrlOpener> m_opener;
    const Clock &m_clock;
    Sleeper &m_sleeper;

    std::optional<QString> m_deviceCode;
    std::optional<QString> m_userCode;
    std::optional<QString> m_verificationUri;
    std::optional<QString> m_verificationUriComplete;
    qint64 m_expiresInSeconds = 0;
    qint64 m_pollIntervalSeconds = 3;
    std::optional<DateTime> m_expiresAt;
    bool m_isStarting = false;
    bool m_isPolling = false;
    quint64 m_pollRun = 0;
    bool m_cancelled = false;
    std::optional<QString> m_signInError;
    std::optional<AuthUser> m_user;
    std::optional<QString> m_appVersion;
};

} // namespace velmora
