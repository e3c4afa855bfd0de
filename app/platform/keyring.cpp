#include "platform/keyring.h"

#include "platform/kwallet_keyring.h"
#include "platform/secret_service_keyring.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace velmora {
namespace {

// The Plasma major version of this session, 0 outside Plasma (the way Chromium and QtKeychain
// tell it, so the same wallet is chosen as before).
int plasmaVersion(const QProcessEnvironment &environment) {
    const QString current = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    const QString session = environment.value(QStringLiteral("DESKTOP_SESSION"));
    const bool kde =
        current.split(QLatin1Char(':'), Qt::SkipEmptyParts).contains(QLatin1String("KDE")) ||
        (current.isEmpty() && (session == QLatin1String("kde") || session == QLatin1String("plasma") ||
                               environment.contains(QStringLiteral("KDE_FULL_SESSION"))));
    if (!kde)
        return 0;
    return environment.value(QStringLiteral("KDE_SESSION_VERSION")).toInt();
}

} // namespace

bool Keyring::isOnBus(const QDBusConnection &bus, const QString &name) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(name).value())
        return true;
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

bool Keyring::walletEnabled(const QDBusConnection &bus, const QString &name, const QString &path) {
    // A wallet turned off in the system settings can still be started, but refuses every open:
    // the session's Secret Service (or, without one, memory) takes its place. A daemon that does
    // not say counts as enabled.
    const QDBusMessage ask = QDBusMessage::createMethodCall(name, path, QStringLiteral("org.kde.KWallet"),
                                                            QStringLiteral("isEnabled"));
    const QDBusMessage reply = bus.call(ask, QDBus::Block, 5000);
    return reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toBool();
}

std::unique_ptr<Keyring> Keyring::forDesktop(const QProcessEnvironment &environment, QDBusConnection bus) {
    const int plasma = plasmaVersion(environment);
    if (plasma >= 5) {
        const QString version = QString::number(plasma);
        const QString name = QStringLiteral("org.kde.kwalletd") + version;
        const QString path = QStringLiteral("/modules/kwalletd") + version;
        if (isOnBus(bus, name) && walletEnabled(bus, name, path))
            return std::make_unique<KWalletKeyring>(bus, name, path);
    }
    return std::make_unique<SecretServiceKeyring>(bus);
}

} // namespace velmora
