#include "platform/kwallet_keyring.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

#include <QCoro/QCoroDBusPendingCall>

#include <climits>
#include <optional>

namespace velmora {
namespace {

const QString kWalletInterface = QStringLiteral("org.kde.KWallet");
// Method names are constants: GCC 12 cannot compile a literal inside a co_await expression.
const QString kClose = QStringLiteral("close");
const QString kEntryType = QStringLiteral("entryType");
const QString kHasEntry = QStringLiteral("hasEntry");
const QString kNetworkWallet = QStringLiteral("networkWallet");
const QString kOpen = QStringLiteral("open");
const QString kReadEntry = QStringLiteral("readEntry");
const QString kReadPassword = QStringLiteral("readPassword");
const QString kRemoveEntry = QStringLiteral("removeEntry");
const QString kSync = QStringLiteral("sync");
const QString kWritePassword = QStringLiteral("writePassword");
constexpr int kCallTimeoutMs = 25000;

// kwalletd's entry types.
enum EntryType { unknownEntry = 0, passwordEntry = 1, streamEntry = 2, mapEntry = 3 };

// One conversation with the wallet daemon about one entry, which QtKeychain kept in a folder named
// after the service, under that service's app id. Copies what it needs, so no step points into an
// object that may be gone when an answer comes.
class WalletTalk {
public:
    WalletTalk(QDBusConnection bus, QString service, QString path, QString folder, QString entry,
               std::chrono::milliseconds openTimeout)
        : m_bus(std::move(bus)), m_service(std::move(service)), m_path(std::move(path)),
          m_folder(std::move(folder)), m_entry(std::move(entry)), m_openTimeout(openTimeout) {}

    QCoro::Task<std::optional<QVariant>> call(QString method, QVariantList arguments,
                                              int timeoutMs = kCallTimeoutMs) {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, m_path, kWalletInterface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = co_await m_bus.asyncCall(message, timeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error = QStringLiteral("%1 failed: %2 (%3)").arg(method, reply.errorMessage(), reply.errorName());
            co_return std::nullopt;
        }
        if (reply.arguments().isEmpty()) {
            error = method + QStringLiteral(" answered nothing");
            co_return std::nullopt;
        }
        co_return reply.arguments().constFirst();
    }

    // Opens the network wallet for this app id; the daemon may first ask the user to unlock it.
    QCoro::Task<bool> open() {
        const auto wallet = co_await call(kNetworkWallet, QVariantList());
        if (!wallet)
            co_return false;
        const auto handle =
            co_await call(kOpen, QVariantList() << wallet->toString() << qlonglong(0) << m_folder,
                          int(m_openTimeout.count()));
        if (!handle)
            co_return false;
        if (handle->toInt() < 0) {
            error = QStringLiteral("the wallet was not opened (refused or left locked)");
            co_return false;
        }
        m_handle = handle->toInt();
        co_return true;
    }

    // A call about the entry in the opened wallet: handle, folder, entry, the values, app id.
    QCoro::Task<std::optional<QVariant>> onEntry(QString method, QVariantList values = {}) {
        const QVariantList arguments = QVariantList()
                                       << m_handle << m_folder << m_entry << values << m_folder;
        co_return co_await call(method, arguments);
    }

    // Has the daemon write the wallet to its file now. It would do so by itself some seconds
    // after a change, and a daemon ended before then (killed at the session's end, a crash, the
    // power gone) loses the change: a refreshed token, whose predecessor the server no longer
    // takes, or a removal. The daemon answers nothing to it; the calls after it are answered
    // once it is done.
    bool sync() {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, m_path, kWalletInterface, kSync);
        message.setArguments(QVariantList() << m_handle << m_folder);
        return m_bus.send(message);
    }

    // Ends the conversation: gives back the session its open took, which the daemon would
    // otherwise hold, and the wallet open with it, until the daemon itself ends (it cannot tell
    // when a caller of open() goes). `outcome` stands only if the handle was still open then: a
    // wallet closed meanwhile (the screen locker, the wallet manager, its idle time-out, a daemon
    // started again) answers every call on an old handle as for an entry that is not there.
    QCoro::Task<KeyringOutcome> finish(KeyringOutcome outcome) {
        const auto closed = co_await call(kClose, QVariantList() << m_handle << false << m_folder);
        m_handle = -1;
        if (closed && closed->toInt() < 0)
            co_return KeyringOutcome::failure(QStringLiteral("the wallet was closed while in use"));
        if (!closed && outcome.kind != KeyringOutcome::Kind::failed)
            co_return KeyringOutcome::failure(error);
        co_return outcome;
    }

    QString error;

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    QString m_folder;
    QString m_entry;
    std::chrono::milliseconds m_openTimeout;
    int m_handle = -1;
};

} // namespace

KWalletKeyring::KWalletKeyring(QDBusConnection bus, QString busName, QString path,
                               std::chrono::milliseconds openTimeout)
    : m_bus(std::move(bus)), m_busName(std::move(busName)), m_path(std::move(path)),
      m_openTimeout(openTimeout) {}

QCoro::Task<KeyringOutcome> KWalletKeyring::read(const QString &service, const QString &key) {
    WalletTalk talk(m_bus, m_busName, m_path, service, key, m_openTimeout);
    if (!co_await talk.open())
        co_return KeyringOutcome::failure(talk.error);
    const auto type = co_await talk.onEntry(kEntryType);
    if (!type)
        co_return co_await talk.finish(KeyringOutcome::failure(talk.error));
    switch (type->toInt()) {
    case unknownEntry:
        co_return co_await talk.finish(KeyringOutcome::missing());
    case passwordEntry: {
        const auto text = co_await talk.onEntry(kReadPassword);
        if (!text)
            co_return co_await talk.finish(KeyringOutcome::failure(talk.error));
        co_return co_await talk.finish(KeyringOutcome::found(text->toString()));
    }
    case streamEntry: {
        const auto bytes = co_await talk.onEntry(kReadEntry);
        if (!bytes)
            co_return co_await talk.finish(KeyringOutcome::failure(talk.error));
        co_return co_await talk.finish(KeyringOutcome::found(QString::fromUtf8(bytes->toByteArray())));
    }
    default:
        co_return co_await talk.finish(
            KeyringOutcome::failure(QStringLiteral("the wallet's entry is not a text secret")));
    }
}

QCoro::Task<KeyringOutcome> KWalletKeyring::write(const QString &service, const QString &key,
                                                  const QString &value) {
    WalletTalk talk(m_bus, m_busName, m_path, service, key, m_openTimeout);
    const QVariantList text{value};
    if (!co_await talk.open())
        co_return KeyringOutcome::failure(talk.error);
    const auto written = co_await talk.onEntry(kWritePassword, text);
    if (!written)
        co_return co_await talk.finish(KeyringOutcome::failure(talk.error));
    if (written->toInt() != 0)
        co_return co_await talk.finish(
            KeyringOutcome::failure(QStringLiteral("the wallet did not take the entry")));
    talk.sync();
    co_return co_await talk.finish(KeyringOutcome::done());
}

QCoro::Task<KeyringOutcome> KWalletKeyring::remove(const QString &service, const QString &key) {
    WalletTalk talk(m_bus, m_busName, m_path, service, key, m_openTimeout);
    if (!co_await talk.open())
        co_return KeyringOutcome::failure(talk.error);
    const auto present = co_await talk.onEntry(kHasEntry);
    if (!present)
        co_return co_await talk.finish(KeyringOutcome::failure(talk.error));
    if (!present->toBool())
        co_return co_await talk.finish(KeyringOutcome::done());
    const auto removed = co_await talk.onEntry(kRemoveEntry);
    if (!removed)
        co_return co_await talk.finish(KeyringOutcome::failure(talk.error));
    if (removed->toInt() != 0)
        co_return co_await talk.finish(KeyringOutcome::failure(QStringLiteral("the wallet kept the entry")));
    talk.sync();
    co_return co_await talk.finish(KeyringOutcome::done());
}

} // namespace velmora
