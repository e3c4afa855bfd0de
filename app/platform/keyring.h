#pragma once

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "velmora_app_export.h"

namespace velmora {

// What one keyring call came to.
struct VELMORA_APP_EXPORT KeyringOutcome {
    enum class Kind { ok, notFound, failed };
    Kind kind = Kind::ok;
    QString text;  // the secret, for a read that found it
    QString error; // why it failed, for the log (never the secret)

    static KeyringOutcome found(QString text) { return {Kind::ok, std::move(text), {}}; }
    static KeyringOutcome done() { return {}; }
    static KeyringOutcome missing() { return {Kind::notFound, {}, {}}; }
    static KeyringOutcome failure(QString error) { return {Kind::failed, {}, std::move(error)}; }
};

// The desktop's keyring, spoken to over the session bus. Entries are text secrets named by a
// service (the application) and a key.
class VELMORA_APP_EXPORT Keyring {
public:
    virtual ~Keyring() = default;
    virtual QCoro::Task<KeyringOutcome> read(const QString &service, const QString &key) = 0;
    virtual QCoro::Task<KeyringOutcome> write(const QString &service, const QString &key,
                                              const QString &value) = 0;
    // Removing an entry that is not there succeeds.
    virtual QCoro::Task<KeyringOutcome> remove(const QString &service, const QString &key) = 0;
    // The bus name the keyring answers on: when neither owned nor activatable, the desktop has
    // no such keyring at all.
    virtual QString busName() const = 0;
    // For the log.
    virtual QString name() const = 0;

    // The keyring this desktop's applications share: KWallet in a Plasma session whose wallet
    // daemon is there and turned on, the Secret Service (GNOME Keyring, KeePassXC, ...) everywhere else.
    static std::unique_ptr<Keyring> forDesktop(const QProcessEnvironment &environment, QDBusConnection bus);
    // Whether `name` is owned on the bus or can be started there.
    static bool isOnBus(const QDBusConnection &bus, const QString &name);
    // Whether KDE's wallet is turned on in the system settings (kwalletrc, found through the XDG
    // config folders `environment` names), as KDE's own wallet library reads it. The daemon cannot
    // be asked: one turned off quits as it starts, without answering.
    static bool walletEnabled(const QProcessEnvironment &environment);
};

} // namespace velmora
