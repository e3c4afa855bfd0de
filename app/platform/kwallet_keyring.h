#pragma once

#include "platform/keyring.h"

#include <chrono>

namespace velmora {

// KDE's wallet daemon (kwalletd5, kwalletd6) over QtDBus: the keyring of a Plasma session.
// Entries are password entries in the network wallet, in a folder named after the service, opened
// under the service as application id, as QtKeychain kept them: tokens stored by earlier versions
// are found, and an access a person allowed for them still holds. Each call opens the wallet and
// closes its handle when done, so the daemon keeps the wallet open for this program no longer than
// a call (and closes it then, if the person asked it to close once no application uses it).
// Opening the wallet may wait for the user to unlock it: that wait has a bound of its own, past
// which the call fails. A wallet shut, or closed under a call, fails it too: a failure is "no
// answer for now", never "no such entry".
class VELMORA_APP_EXPORT KWalletKeyring final : public Keyring {
public:
    // How long the wallet's unlock dialog may stay unanswered.
    static constexpr std::chrono::milliseconds defaultOpenTimeout{std::chrono::minutes(2)};

    // `busName` org.kde.kwalletd6 at `path` /modules/kwalletd6 (Plasma 6), or the 5 pair.
    KWalletKeyring(QDBusConnection bus, QString busName, QString path,
                   std::chrono::milliseconds openTimeout = defaultOpenTimeout);

    QCoro::Task<KeyringOutcome> read(const QString &service, const QString &key) override;
    QCoro::Task<KeyringOutcome> write(const QString &service, const QString &key,
                                      const QString &value) override;
    QCoro::Task<KeyringOutcome> remove(const QString &service, const QString &key) override;
    QString busName() const override { return m_busName; }
    QString name() const override { return QStringLiteral("KWallet (") + m_busName + QLatin1Char(')'); }

private:
    QDBusConnection m_bus;
    QString m_busName;
    QString m_path;
    std::chrono::milliseconds m_openTimeout;
};

} // namespace velmora
