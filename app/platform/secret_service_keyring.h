#pragma once

#include "platform/keyring.h"

namespace velmora {

// The freedesktop Secret Service (org.freedesktop.secrets: GNOME Keyring, KeePassXC, KWallet's
// own service) over QtDBus. Entries carry the attributes QtKeychain gave them (user = key,
// server = service, type = plaintext, schema org.qt.keychain), so tokens stored by earlier
// versions are found and replaced. Secrets travel in a "plain" session: the session bus is the
// user's own, as with every client that does not negotiate encryption. A locked collection is
// unlocked through the keyring's own prompt.
class VELMORA_APP_EXPORT SecretServiceKeyring final : public Keyring {
public:
    explicit SecretServiceKeyring(QDBusConnection bus,
                                  QString busName = QStringLiteral("org.freedesktop.secrets"));

    QCoro::Task<KeyringOutcome> read(const QString &service, const QString &key) override;
    QCoro::Task<KeyringOutcome> write(const QString &service, const QString &key,
                                      const QString &value) override;
    QCoro::Task<KeyringOutcome> remove(const QString &service, const QString &key) override;
    QString busName() const override { return m_busName; }
    QString name() const override { return QStringLiteral("Secret Service"); }

private:
    QDBusConnection m_bus;
    QString m_busName;
};

} // namespace velmora
