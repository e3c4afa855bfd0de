#pragma once

#include "platform/keyring.h"

#include <QPointer>

#include <chrono>
#include <memory>

namespace velmora {

// The freedesktop Secret Service (org.freedesktop.secrets: GNOME Keyring, KeePassXC, KWallet's
// own service) over QtDBus. Entries carry the attributes QtKeychain gave them (user = key,
// server = service, type = plaintext, schema org.qt.keychain), so tokens stored by earlier
// versions are found and replaced. Secrets travel encrypted, as libsecret negotiates it, and in
// the clear only with a service that does not support that. Writes go to the default collection
// and leave one entry per account; a read takes the default collection's entry first and an
// unlocked one before a locked one, which is unlocked through the keyring's own prompt.
class VELMORA_APP_EXPORT SecretServiceKeyring final : public Keyring {
public:
    // How long the keyring's own dialog (unlock, confirm) may stay unanswered: past it, the read
    // or write it held fails with that reason. The dialog stays up for the person to answer; until
    // then, a call that would need another one fails at once instead of queueing a second dialog.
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
    // The dialog left up by a call that stopped waiting for it, while it is.
    std::shared_ptr<QPointer<QObject>> m_outstandingPrompt = std::make_shared<QPointer<QObject>>();
};

} // namespace velmora
