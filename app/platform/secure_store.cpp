#include "platform/secure_store.h"

#include "platform/keyring.h"
#include "shared/logging.h"

#include <QDBusConnection>
#include <QProcessEnvironment>

namespace velmora {

QCoro::Task<std::optional<QString>> MemorySecureStore::read(const QString &key) {
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        co_return std::nullopt;
    co_return it.value();
}

QCoro::Task<> MemorySecureStore::write(const QString &key, const QString &value) {
    m_entries.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(const QString &key) {
    m_entries.remove(key);
    co_return;
}

QCoro::Task<bool> MemorySecureStore::contains(const QString &key) {
    co_return m_entries.contains(key);
}

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

KeychainSecureStore::KeychainSecureStore(QString service, std::unique_ptr<Keyring> keyring)
    : m_service(std::move(service)), m_keyring(std::move(keyring)) {}

KeychainSecureStore::~KeychainSecureStore() = default;

Keyring &KeychainSecureStore::keyring() {
    if (!m_keyring) {
        m_keyring =
            Keyring::forDesktop(QProcessEnvironment::systemEnvironment(), QDBusConnection::sessionBus());
        qCInfo(lcSecureStore).noquote() << "keyring: " + m_keyring->name();
    }
    return *m_keyring;
}

void KeychainSecureStore::fallBackToMemory(const QString &reason) {
    if (m_fallback)
        return;
    m_fallback = std::make_unique<MemorySecureStore>();
    qCWarning(lcSecureStore).noquote()
        << "no Secret Service available (" + reason +
               "); the session is kept in memory for this run only and must be signed in again next time";
}

// Only a desktop without the keyring at all (no session bus, nobody owns or can be started for
// its name) moves the session to memory. Any other failure (the keyring locked, access refused, a
// D-Bus hiccup) fails this one call: the next one asks again, and the tokens already stored stay
// where they are, so a sign-out still reaches them.
void KeychainSecureStore::failedOrMissing(const char *what, const QString &key, const QString &error) {
    if (!Keyring::isOnBus(QDBusConnection::sessionBus(), keyring().busName())) {
        fallBackToMemory(error);
        return;
    }
    qCWarning(lcSecureStore).noquote()
        << QStringLiteral("keyring %1 of \"%2\" failed: %3").arg(QLatin1String(what), key, error);
    throw std::runtime_error(std::string("the keyring could not ") + what + " \"" + key.toStdString() +
                             "\": " + error.toStdString());
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(const QString &key) {
    const QString name = key;
    if (!m_fallback) {
        const KeyringOutcome outcome = co_await keyring().read(m_service, name);
        if (outcome.kind == KeyringOutcome::Kind::ok)
            co_return outcome.text;
        if (outcome.kind == KeyringOutcome::Kind::notFound)
            co_return std::nullopt;
        failedOrMissing("read", name, outcome.error);
    }
    co_return co_await m_fallback->read(name);
}

QCoro::Task<> KeychainSecureStore::write(const QString &key, const QString &value) {
    const QString name = key;
    const QString text = value;
    if (!m_fallback) {
        const KeyringOutcome outcome = co_await keyring().write(m_service, name, text);
        if (outcome.kind != KeyringOutcome::Kind::failed)
            co_return;
        failedOrMissing("write", name, outcome.error);
    }
    co_await m_fallback->write(name, text);
}

QCoro::Task<> KeychainSecureStore::remove(const QString &key) {
    const QString name = key;
    if (!m_fallback) {
        const KeyringOutcome outcome = co_await keyring().remove(m_service, name);
        if (outcome.kind != KeyringOutcome::Kind::failed)
            co_return;
        failedOrMissing("remove", name, outcome.error);
    }
    co_await m_fallback->remove(name);
}

QCoro::Task<bool> KeychainSecureStore::contains(const QString &key) {
    const auto value = co_await read(key);
    co_return value.has_value();
}

} // namespace velmora
