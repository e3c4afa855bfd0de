#include "platform/keyring.h"

#include "platform/kwallet_keyring.h"
#include "platform/secret_service_keyring.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>

#include <algorithm>
#include <utility>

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

// A wallet turned off in the system settings is as good as none: the session's Secret Service (or,
// without one, memory) takes its place. Asking the daemon does not tell: kwalletd5 turned off
// still takes its name when the bus starts it, then quits without answering anyone (kwalletd6
// quits before taking it), so every call to it fails. KConfig's rules, for the one entry: files
// from the least important system folder to the person's own, a later file's value replacing an
// earlier one's unless that one was locked ([$i] on the entry, its group or the whole file).
bool Keyring::walletEnabled(const QProcessEnvironment &environment) {
    const QString system = environment.value(QStringLiteral("XDG_CONFIG_DIRS"));
    QStringList folders =
        (system.isEmpty() ? QStringLiteral("/etc/xdg") : system).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    std::reverse(folders.begin(), folders.end());
    QString own = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (own.isEmpty() && environment.contains(QStringLiteral("HOME")))
        own = environment.value(QStringLiteral("HOME")) + QStringLiteral("/.config");
    if (!own.isEmpty())
        folders << own;

    bool enabled = true;
    for (const QString &folder : std::as_const(folders)) {
        QFile file(folder + QStringLiteral("/kwalletrc"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        bool locked = false;
        bool inWallet = false;
        bool first = true;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            if (std::exchange(first, false) && line == "[$i]") {
                locked = true;
                continue;
            }
            if (line.startsWith('[')) {
                // [Group] or [Group][$i]; [Group][Subgroup] is another group.
                QByteArrayList names = line.mid(1, line.lastIndexOf(']') - 1).split(']');
                for (QByteArray &name : names)
                    name = name.startsWith('[') ? name.mid(1) : name;
                const bool groupLocked = names.removeAll("$i") > 0;
                inWallet = names == QByteArrayList{"Wallet"};
                locked = locked || (inWallet && groupLocked);
                continue;
            }
            const int equals = line.indexOf('=');
            if (!inWallet || equals < 0)
                continue;
            QByteArray key = line.left(equals).trimmed();
            const bool keyLocked = key.endsWith("[$i]");
            if (keyLocked)
                key.chop(4);
            if (key != "Enabled")
                continue;
            const QByteArray value = line.mid(equals + 1).trimmed().toLower();
            enabled = value != "false" && value != "no" && value != "off" && value != "0";
            locked = locked || keyLocked;
        }
        if (locked)
            break;
    }
    return enabled;
}

std::unique_ptr<Keyring> Keyring::forDesktop(const QProcessEnvironment &environment, QDBusConnection bus) {
    const int plasma = plasmaVersion(environment);
    if (plasma >= 5) {
        const QString version = QString::number(plasma);
        const QString name = QStringLiteral("org.kde.kwalletd") + version;
        const QString path = QStringLiteral("/modules/kwalletd") + version;
        if (isOnBus(bus, name) && walletEnabled(environment))
            return std::make_unique<KWalletKeyring>(bus, name, path);
    }
    return std::make_unique<SecretServiceKeyring>(bus);
}

} // namespace velmora
