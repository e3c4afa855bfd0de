#pragma once

#include "platform/keyring.h"

#include <chrono>

namespace velmora {

// KDE's wallet daemon (kwalletd5, kwalletd6) over QtDBus: the keyring of a Plasma session.
// Entries live in the network wallet, in a folder named after the service, as QtKeychain keeps
// them, so tokens stored by earlier versions are found. Opening the wallet may wait for the user
// to unlock it: that wait has a bound of its own, past which the read or write fails.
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
