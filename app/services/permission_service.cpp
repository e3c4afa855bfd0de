#include "services/permission_service.h"

#include <exception>
#include <memory>
#include <vector>

namespace velmora {

namespace {
// The name the host's permissions channel knows a permission by in its "check…" and "request…"
// methods. The notification permission is not the host's: the notification facility answers it.
QString channelName(AppPermission permission) {
    switch (permission) {
    case AppPermission::screenCapture:
        return QStringLiteral("ScreenCapture");
    case AppPermission::appUsage:
        return QStringLiteral("Accessibility");
    case AppPermission::browserUrlActivity:
        return QStringLiteral("Automation");
    case AppPermission::notifications:
        break;
    }
    return {};
}
} // namespace

QString toString(AppPermission permission) {
    switch (permission) {
    case AppPermission::screenCapture:
        return QStringLiteral("AppPermission.screenCapture");
    case AppPermission::appUsage:
        return QStringLiteral("AppPermission.appUsage");
    case AppPermission::browserUrlActivity:
        return QStringLiteral("AppPermission.browserUrlActivity");
    case AppPermission::notifications:
        return QStringLiteral("AppPermission.notifications");
    }
    return {};
}

const QList<AppPermission> &allAppPermissions() {
    static const QList<AppPermission> all{AppPermission::screenCapture, AppPermission::appUsage,
                                          AppPermission::browserUrlActivity, AppPermission::notifications};
    return all;
}

const QList<AppPermission> &requiredAppPermissions() {
    return allAppPermissions();
}

PermissionService::PermissionService(Messenger &messenger, LocalNotifications &notifications)
    : m_channel(QString::fromLatin1(kChannel), messenger), m_notifications(notifications) {}

QCoro::Task<AppPermissionStatus> PermissionService::check(AppPermission permission) const {
    if (permission == AppPermission::notifications)
        co_return co_await checkNotifications();
    co_return co_await invokeNative(QStringLiteral("check") + channelName(permission));
}

QCoro::Task<AppPermissionStatus> PermissionService::request(AppPermission permission) const {
    if (permission == AppPermission::notifications)
        co_return co_await requestNotifications();
    co_return co_await invokeNative(QStringLiteral("request") + channelName(permission));
}

namespace {
// The results of the concurrent checks of checkAll, in completion order for the error.
struct CheckAllState {
    PermissionStatusMap results;
    std::exception_ptr error;
};

QCoro::Task<> runCheck(const PermissionService *service, AppPermission permission,
                       std::shared_ptr<CheckAllState> state) {
    try {
        const AppPermissionStatus status = co_await service->check(permission);
        state->results.insert(permission, status);
    } catch (...) {
        if (!state->error)
            state->error = std::current_exception();
    }
}
} // namespace

QCoro::Task<PermissionStatusMap> PermissionService::checkAll() const {
    auto state = std::make_shared<CheckAllState>();
    // Tasks start on creation, so all checks are under way before the first one is awaited.
    std::vector<QCoro::Task<>> running;
    for (AppPermission permission : allAppPermissions())
        running.push_back(runCheck(this, permission, state));
    for (QCoro::Task<> &task : running)
        co_await std::move(task);
    if (state->error)
        std::rethrow_exception(state->error);
    co_return state->results;
}

QCoro::Task<AppPermissionStatus> PermissionService::invokeNative(QString method) const {
    try {
        const QVariant answer = co_await m_channel.invokeMethod(method);
        const QString text = answer.typeId() == QMetaType::QString ? answer.toString() : QString();
        if (text == QLatin1String("granted"))
            co_return AppPermissionStatus::granted;
        if (text == QLatin1String("denied"))
            co_return AppPermissionStatus::denied;
        co_return AppPermissionStatus::notDetermined;
    } catch (const MissingPluginException &) {
        // No host side for this channel (or it does not know the method): nothing can be said.
        co_return AppPermissionStatus::notDetermined;
    } catch (const PlatformException &) {
        // The host could not answer properly; treat it as a refusal rather than a grant.
        co_return AppPermissionStatus::denied;
    }
}

QCoro::Task<AppPermissionStatus> PermissionService::checkNotifications() const {
    const DesktopNotificationPermissions *implementation = m_notifications.platformImplementation();
    if (!implementation)
        co_return AppPermissionStatus::notDetermined;
    const std::optional<bool> enabled = co_await implementation->checkEnabled();
    if (!enabled)
        co_return AppPermissionStatus::notDetermined;
    co_return *enabled ? AppPermissionStatus::granted : AppPermissionStatus::denied;
}

QCoro::Task<AppPermissionStatus> PermissionService::requestNotifications() const {
    const DesktopNotificationPermissions *implementation = m_notifications.platformImplementation();
    if (!implementation)
        co_return AppPermissionStatus::denied;
    const std::optional<bool> answer = co_await implementation->requestPermission();
    co_return answer.value_or(false) ? AppPermissionStatus::granted : AppPermissionStatus::denied;
}

} // namespace velmora
