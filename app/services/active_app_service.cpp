#include "services/active_app_service.h"

namespace velmora {

ActiveAppService::ActiveAppService(Messenger &messenger)
    : m_channel(QString::fromLatin1(kChannel), messenger) {}

QCoro::Task<QVariant> ActiveAppService::ask(QString method) const {
    // The active application only ever adds to a capture: a host that cannot answer (or an X11
    // host that has no advice to give) leaves it out, and nothing fails for it.
    try {
        co_return co_await m_channel.invokeMethod(method);
    } catch (const MissingPluginException &) {
    } catch (const PlatformException &) {
    }
    co_return QVariant();
}

QCoro::Task<std::optional<QString>> ActiveAppService::currentApp() const {
    const QVariant answer = co_await ask(QStringLiteral("getActiveApp"));
    // Only a text is a name; anything else the host might send is treated as no answer.
    if (answer.typeId() != QMetaType::QString)
        co_return std::nullopt;
    const QString name = answer.toString().trimmed();
    if (name.isEmpty())
        co_return std::nullopt;
    co_return name;
}

QCoro::Task<std::optional<QString>> ActiveAppService::gnomeShellExtensionToEnable() const {
    const QVariantMap advice = (co_await ask(QStringLiteral("getActiveAppAdvice"))).toMap();
    if (advice.value(QStringLiteral("advice")).toString() != QLatin1String("enableGnomeShellExtension"))
        co_return std::nullopt;
    const QString extension = advice.value(QStringLiteral("extension")).toString().trimmed();
    if (extension.isEmpty())
        co_return std::nullopt;
    co_return extension;
}

} // namespace velmora
