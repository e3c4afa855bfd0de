#include "services/active_app_service.h"

namespace velmora {

ActiveAppService::ActiveAppService(Messenger &messenger)
    : m_channel(QString::fromLatin1(kChannel), messenger) {}

QCoro::Task<std::optional<QString>> ActiveAppService::currentApp() const {
    QVariant answer;
    try {
        answer = co_await m_channel.invokeMethod(QStringLiteral("getActiveApp"));
    } catch (const MissingPluginException &) {
        // A missing application name must never stop a capture; it is recorded as unknown.
        co_return std::nullopt;
    } catch (const PlatformException &) {
        co_return std::nullopt;
    }
    // Only a text is a name; anything else the host might send is treated as no answer.
    if (answer.typeId() != QMetaType::QString)
        co_return std::nullopt;
    const QString name = answer.toString().trimmed();
    if (name.isEmpty())
        co_return std::nullopt;
    co_return name;
}

QCoro::Task<std::optional<QString>> ActiveAppService::gnomeShellExtensionToEnable() const {
    QVariant answer;
    try {
        answer = co_await m_channel.invokeMethod(QStringLiteral("getActiveAppAdvice"));
    } catch (const MissingPluginException &) {
        // An X11 host, or one from before the advice: nothing to say.
        co_return std::nullopt;
    } catch (const PlatformException &) {
        co_return std::nullopt;
    }
    const QVariantMap advice = answer.toMap();
    if (advice.value(QStringLiteral("advice")).toString() != QLatin1String("enableGnomeShellExtension"))
        co_return std::nullopt;
    const QString extension = advice.value(QStringLiteral("extension")).toString().trimmed();
    if (extension.isEmpty())
        co_return std::nullopt;
    co_return extension;
}

} // namespace velmora
