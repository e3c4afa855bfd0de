#pragma once

#include "platform/keyring.h"

#include <chrono>

namespace velmora {

// The freedesktop Secret Service (org.freedesktop.secrets: GNOME Keyring, KeePassXC, KWallet's
// own service) over QtDBus. Entries carry the attributes QtKeychain gave them (user = key,
// server = service, type = plaintext, schema org.qt.keychain), so tokens stored by earlier
// versions are found and replaced. Secrets travel in a "plain" session: the session bus is the
// user's own, as with every client that does not negotiate encryption. A locked collection is
// unlocked through the keyring's own prompt.
class VELMORA_APP_EXPORT SecretServiceKeyring final : public Keyring {
public:
    // How long the keyring's own dialog (unlock, confirm) may stay unanswered: past it, the
    // dialog is withdrawn and the read or write it held fails with that reason, as when the user
    // dismisses it.
    static constexpr std::chrono::milliseconds defaultPromptTimeout{std::chrono::minutes(2)};

    explicit SecretServiceKeyring(QDBusConnection bus,
                                  QString busName = QStringLiteral("org.freedesktop.secrets"),
                                  std::chrono::milliseconds promptTimeout = defaultPromptTimeout);

    QCoro::Task<KeyringOutcome> read(const QString &service, const QString &key) override;
    QCoro::Task<KeyringOutcome> write(const QString &service, const QString &key,
                                      const QString &value) override;
    QCoro::Task<KeyringOutcome> remove(const QString &service, const QString &key) override;
    QString busName() const override { return m_busName; }
    QString name() const override { return QStringLiteral("Secret Service"); }
    // How the last read or write carried the secret over the bus: the encrypted transport's name,
    // or "plain" from a service that does not support it.
    QString sessionAlgorithm() const { return m_sessionAlgorithm; }

private:
    QDBusConnection m_bus;
    QString m_busName;
    QString m_sessionAlgorithm;
    std::chrono::milliseconds m_promptTimeout;
};

} // namespace velmora
