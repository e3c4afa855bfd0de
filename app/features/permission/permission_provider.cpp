#include "features/permission/permission_provider.h"

#include <QCoreApplication>
#include <QDebug>

#include <exception>

namespace velmora {

namespace {
PermissionStatusMap initialStatuses() {
    PermissionStatusMap statuses;
    for (AppPermission permission : allAppPermissions())
        statuses.insert(permission, AppPermissionStatus::notDetermined);
    return statuses;
}

QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QCoreApplication::translate("velmora::PermissionProvider", "Unknown Error");
    }
}
} // namespace

PermissionProvider::PermissionProvider(Messenger &messenger, LocalNotifications &notifications,
                                       QObject *parent)
    : BaseNotifier(parent), m_service(messenger, notifications), m_statuses(initialStatuses()) {}

QCoro::Task<> PermissionProvider::initialize() {
    setState(ViewState::Busy);
    std::exception_ptr failure;
    try {
        const PermissionStatusMap results = co_await m_service.checkAll();
        m_statuses = results;
        setState(ViewState::DataFetched);
    } catch (...) {
        failure = std::current_exception();
    }
    // The previous statuses stay: a failed read says nothing about the permissions themselves.
    if (failure)
        setError(errorText(failure));
}

QCoro::Task<> PermissionProvider::request(AppPermission permission) {
    qDebug().noquote() << QStringLiteral("permission request for %1 initiated").arg(toString(permission));
    if (m_pending.contains(permission))
        co_return;
    m_pending.insert(permission);
    notifyListeners();

    std::exception_ptr failure;
    try {
        const AppPermissionStatus status = co_await m_service.request(permission);
        m_statuses.insert(permission, status);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        setError(errorText(failure));

    m_pending.remove(permission);
    notifyListeners();
}

AppPermissionStatus PermissionProvider::statusOf(AppPermission permission) const {
    return m_statuses.value(permission, AppPermissionStatus::notDetermined);
}

bool PermissionProvider::isGranted(AppPermission permission) const {
    return statusOf(permission) == AppPermissionStatus::granted;
}

bool PermissionProvider::isPending(AppPermission permission) const {
    return m_pending.contains(permission);
}

bool PermissionProvider::allRequiredGranted() const {
    for (AppPermission permission : requiredAppPermissions()) {
        if (!isGranted(permission))
            return false;
    }
    return true;
}

} // namespace velmora
