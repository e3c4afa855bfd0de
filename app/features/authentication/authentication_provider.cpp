#include "features/authentication/authentication_provider.h"

#include "build_info.h"
#include "core/api/api_utils/api_client.h"
#include "core/api/auth_api/auth_api.h"
#include "platform/device_info.h"
#include "platform/error_reporter.h"
#include "platform/url_opener.h"
#include "shared/clock.h"
#include "shared/logging.h"
#include "shared/server_values.h"
#include "shared/sleeper.h"
#include "shared/user_local_storage_service.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <chrono>

namespace velmora {
namespace {
QString errorText(std::exception_ptr error) {
    return ErrorReporter::describe(error).second;
}
} // namespace

AuthenticationProvider::AuthenticationProvider(std::unique_ptr<AuthApi> api, UserLocalStorageService &session,
                                               std::unique_ptr<DeviceInfoSource> device,
                                               std::unique_ptr<UrlOpener> opener, const Clock &clock,
                                               Sleeper &sleeper, QObject *parent)
    : BaseNotifier(parent), m_api(std::move(api)), m_session(session), m_device(std::move(device)),
      m_opener(std::move(opener)), m_clock(clock), m_sleeper(sleeper) {}

AuthenticationProvider::~AuthenticationProvider() = default;

void AuthenticationProvider::fail(const QString &message) {
    m_signInError = message;
    notifyListeners();
}

QCoro::Task<bool> AuthenticationProvider::initSignIn() {
    if (m_isStarting)
        co_return false;
    m_isStarting = true;
    m_signInError.reset();
    m_cancelled = false;
    notifyListeners();

    QPointer<AuthenticationProvider> self(this);
    std::exception_ptr failure;
    std::optional<AuthInitResponseModel> response;
    try {
        const QString deviceName = co_await _resolveDeviceName();
        if (!self)
            co_return false;
        response = co_await m_api->initAuthentication(deviceName);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        qCWarning(lcAuth).noquote() << "initSignIn failed: " + errorText(failure);
        m_isStarting = false;
        fail(QCoreApplication::translate("velmora::AuthenticationProvider",
                                         "Could not reach sign-in service"));
        co_return false;
    }
    if (!response->data || !response->data->deviceCode) {
        m_isStarting = false;
        fail(QCoreApplication::translate("velmora::AuthenticationProvider", "Failed to start sign-in"));
        co_return false;
    }
    const AuthInitResponseModel::Data &data = *response->data;
    m_deviceCode = data.deviceCode;
    m_userCode = data.userCode;
    m_verificationUri = data.verificationUri;
    m_verificationUriComplete = data.verificationUriComplete;
    // A sign-in lives at most a day; the page is asked every 1 to 60 s.
    m_expiresInSeconds =
        clampedFromServer(data.expiresInSeconds.value_or(600), 1, 24 * 3600, "sign-in lifetime");
    m_pollIntervalSeconds =
        clampedFromServer(data.pollIntervalSeconds.value_or(3), 1, 60, "sign-in poll interval");
    m_expiresAt = m_clock.now() + std::chrono::seconds(m_expiresInSeconds);

    // A page that did not open does not fail the sign-in: the user can open it again.
    co_await _openVerificationUrl();
    if (!self)
        co_return false;
    m_isStarting = false;
    notifyListeners();
    co_return true;
}

QCoro::Task<QString> AuthenticationProvider::_resolveDeviceName() {
    std::exception_ptr failure;
    try {
        const DeviceInfoSource::Names names = co_await m_device->query();
        co_return names.computerName.isEmpty() ? names.hostName : names.computerName;
    } catch (...) {
        failure = std::current_exception();
    }
    qCWarning(lcAuth).noquote() << "Failed to resolve device name: " + errorText(failure);
    const QString local = m_device->localHostName();
    co_return local.isEmpty()
        ? QCoreApplication::translate("velmora::AuthenticationProvider", "Unknown Device")
        : local;
}

QCoro::Task<bool> AuthenticationProvider::_openVerificationUrl() {
    const std::optional<QString> address =
        m_verificationUriComplete ? m_verificationUriComplete : m_verificationUri;
    if (!address)
        co_return false;
    std::exception_ptr failure;
    try {
        const QUrl url(*address, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // The address comes from the server: only a web page may be opened, never another kind
        // of handler (file:, a custom scheme) the desktop would run.
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            throw std::invalid_argument("the verification address is not an http or https URL");
        co_return co_await m_opener->open(url);
    } catch (...) {
        failure = std::current_exception();
    }
    qCWarning(lcAuth).noquote() << "Failed to open verification URL: " + errorText(failure);
    co_return false;
}

QCoro::Task<bool> AuthenticationProvider::openVerificationUrlAgain() {
    return _openVerificationUrl();
}

void AuthenticationProvider::cancelPolling() {
    m_cancelled = true;
    m_isPolling = false;
    notifyListeners();
}

QCoro::Task<> AuthenticationProvider::_wait() {
    const qint64 seconds = m_pollIntervalSeconds > 0 ? m_pollIntervalSeconds : 1;
    co_await m_sleeper.sleepFor(std::chrono::seconds(seconds));
}

QCoro::Task<bool> AuthenticationProvider::_completeSession(const AuthPollData &data) {
    if (!data.accessToken || data.accessToken->isEmpty()) {
        m_signInError = QCoreApplication::translate("velmora::AuthenticationProvider",
                                                    "Approved response missing access token");
        co_return false;
    }
    m_user = data.user;
    co_await m_session.saveAuthSession(*data.accessToken);
    // Without it the session would end with its first access token.
    if (data.refreshToken && !data.refreshToken->isEmpty())
        co_await m_session.saveRefreshToken(*data.refreshToken);
    else
        // One left from an earlier sign-in would renew that sign-in's account, not this one.
        co_await m_session.forgetRefreshToken();
    if (data.user && data.user->id && !data.user->id->isEmpty()) {
        const AuthUser &user = *data.user;
        QString name = user.email.value_or(QString());
        if (name.isEmpty())
            name = QStringList{user.firstName.value_or(QString()), user.lastName.value_or(QString())}
                       .join(QLatin1Char(' '))
                       .trimmed();
        SignedInAccount account{.id = *user.id, .name = name};
        co_await m_session.saveAccount(std::move(account));
    }
    co_return true;
}

QCoro::Task<bool> AuthenticationProvider::pollUntilApproved() {
    if (m_isPolling)
        co_return false;
    if (!m_deviceCode || !m_expiresAt) {
        fail(QCoreApplication::translate("velmora::AuthenticationProvider", "Sign-in was not started"));
        co_return false;
    }
    m_isPolling = true;
    m_cancelled = false;
    // A loop cancelled while it waited must not come back to life when a new sign-in starts
    // before its wait ends: each run polls only while it is the current one.
    const quint64 run = ++m_pollRun;
    m_signInError.reset();
    notifyListeners();

    QPointer<AuthenticationProvider> self(this);
    std::exception_ptr unexpected;
    try {
        while (!m_cancelled && run == m_pollRun) {
            if (m_clock.now() > *m_expiresAt) {
                m_signInError =
                    QCoreApplication::translate("velmora::AuthenticationProvider", "Sign-in timed out");
                break;
            }
            std::optional<AuthPollResponseModel> response;
            std::exception_ptr pollFailure;
            try {
                response = co_await m_api->pollAuthentication(*m_deviceCode);
            } catch (...) {
                pollFailure = std::current_exception();
            }
            if (!self || run != m_pollRun)
                co_return false;
            if (pollFailure) {
                qCWarning(lcAuth).noquote() << "Poll error: " + errorText(pollFailure);
                co_await _wait();
                if (!self || run != m_pollRun)
                    co_return false;
                continue;
            }
            if (!response->data) {
                co_await _wait();
                if (!self || run != m_pollRun)
                    co_return false;
                continue;
            }
            const AuthPollData &data = *response->data;
            if (data.pollIntervalSeconds)
                m_pollIntervalSeconds =
                    clampedFromServer(*data.pollIntervalSeconds, 1, 60, "sign-in poll interval");
            switch (data.status) {
            case AuthPollStatus::approved: {
                const bool stored = co_await _completeSession(data);
                if (!self || run != m_pollRun)
                    co_return false;
                m_isPolling = false;
                notifyListeners();
                if (stored)
                    emit signedIn();
                co_return stored;
            }
            case AuthPollStatus::expired:
                m_isPolling = false;
                fail(QCoreApplication::translate("velmora::AuthenticationProvider", "Sign-in timed out"));
                co_return false;
            case AuthPollStatus::consumed:
                m_isPolling = false;
                fail(QCoreApplication::translate("velmora::AuthenticationProvider",
                                                 "Sign-in session no longer valid"));
                co_return false;
            case AuthPollStatus::pending:
            case AuthPollStatus::unknown:
                break;
            }
            co_await _wait();
            if (!self || run != m_pollRun)
                co_return false;
        }
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (!self)
        co_return false;
    if (run != m_pollRun) // a newer run owns the state now
        co_return false;
    m_isPolling = false;
    notifyListeners();
    if (unexpected)
        std::rethrow_exception(unexpected);
    co_return false;
}

void AuthenticationProvider::loadAppVersion() {
    if (m_appVersion)
        return;
    m_appVersion = QCoreApplication::translate("velmora::AuthenticationProvider", "Version ") +
                   QLatin1String(build::version) + QLatin1String(build::buildNumber);
    notifyListeners();
}

} // namespace velmora
