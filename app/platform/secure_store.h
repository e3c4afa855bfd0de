#pragma once

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "velmora_app_export.h"

namespace velmora {

class Keyring;

// A store for secrets (the session's tokens), entries named by text.
class VELMORA_APP_EXPORT SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    virtual QCoro::Task<> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<> remove(const QString &key) = 0;
    virtual QCoro::Task<bool> contains(const QString &key) = 0;
};

// Entries held in this process only.
class VELMORA_APP_EXPORT MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;
    QCoro::Task<bool> contains(const QString &key) override;

private:
    QHash<QString, QString> m_entries;
};

// The desktop's keyring: KWallet in a Plasma session, the Secret Service (GNOME Keyring and
// others) elsewhere. When the desktop has no keyring at all, the entries live in memory for the
// rest of the run: the user signs in again next time, and no token is ever written to disk in the
// clear. Any other failure fails that one call (it throws) and the next call asks the keyring again.
class VELMORA_APP_EXPORT KeychainSecureStore final : public SecureStore {
public:
    // `service` scopes the entries; the application uses its own name. The keyring is chosen
    // at the first call.
    explicit KeychainSecureStore(QString service);
    KeychainSecureStore(QString service, std::unique_ptr<Keyring> keyring);
    ~KeychainSecureStore() override;

    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;
    QCoro::Task<bool> contains(const QString &key) override;

    bool isUsingMemory() const { return m_fallback != nullptr; }
    QString service() const { return m_service; }

private:
    Keyring &keyring();
    // Throws unless the keyring is missing from the desktop; then moves to memory.
    void failedOrMissing(const char *what, const QString &key, const QString &error);
    void fallBackToMemory(const QString &reason);

    QString m_service;
    std::unique_ptr<Keyring> m_keyring;
    std::unique_ptr<MemorySecureStore> m_fallback;
};

} // namespace velmora
