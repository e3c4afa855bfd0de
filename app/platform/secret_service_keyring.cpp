#include "platform/secret_service_keyring.h"

#include "platform/secret_service_transport.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>

#include <optional>

namespace velmora {
namespace {

const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// Method names are constants: GCC 12 cannot compile a literal inside a co_await expression.
const QString kCreateCollection = QStringLiteral("CreateCollection");
const QString kCreateItem = QStringLiteral("CreateItem");
const QString kDelete = QStringLiteral("Delete");
const QString kGetSecret = QStringLiteral("GetSecret");
const QString kOpenSession = QStringLiteral("OpenSession");
const QString kPrompt = QStringLiteral("Prompt");
const QString kReadAlias = QStringLiteral("ReadAlias");
const QString kSearchItems = QStringLiteral("SearchItems");
const QString kUnlock = QStringLiteral("Unlock");
const QString kNoPrompt = QStringLiteral("/");
constexpr int kCallTimeoutMs = 25000;

// The Secret Service's (oayays): the session it is encoded for, the encoding's parameters, the
// value and its content type.
struct SecretValue {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const SecretValue &secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SecretValue &secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace velmora

Q_DECLARE_METATYPE(velmora::SecretValue)

namespace velmora {
namespace {

using Attributes = QMap<QString, QString>;
using Paths = QList<QDBusObjectPath>;

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<SecretValue>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Hears a prompt's end. The answer is kept, since it can come before anyone waits for it.
class PromptWatch : public QObject {
    Q_OBJECT
public:
    std::optional<bool> dismissed;

    // Nobody waits any more, but the dialog is still up: this goes when it is answered or the
    // service goes away, and until then marks the prompt as outstanding.
    void outlive(const QDBusConnection &bus, const QString &service) {
        connect(this, &PromptWatch::completed, this, &QObject::deleteLater);
        auto *vanished =
            new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(vanished, &QDBusServiceWatcher::serviceUnregistered, this, &QObject::deleteLater);
    }

signals:
    void completed();

public slots:
    void onCompleted(bool wasDismissed, const QDBusVariant &) {
        dismissed = wasDismissed;
        emit completed();
    }
};

// One conversation with the service. Every step copies what it needs, so nothing here points
// into an object that may be gone when an answer comes.
class Conversation {
public:
    Conversation(QDBusConnection bus, QString service, std::chrono::milliseconds promptTimeout,
                 std::shared_ptr<QPointer<QObject>> outstandingPrompt)
        : m_bus(std::move(bus)), m_service(std::move(service)), m_promptTimeout(promptTimeout),
          m_outstandingPrompt(std::move(outstandingPrompt)) {}

    // The reply, or nothing with `error` set. `answers`: the method gives something back (all do
    // but Prompt, whose outcome comes in its Completed signal).
    QCoro::Task<std::optional<QDBusMessage>> call(QString path, QString interface, QString method,
                                                  QVariantList arguments, bool answers = true) {
        const QString &name = method;
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, path, interface, name);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_bus.asyncCall(message, kCallTimeoutMs);
        co_await pending;
        const QDBusMessage reply = pending.reply();
        if (reply.type() == QDBusMessage::ErrorMessage || reply.type() == QDBusMessage::InvalidMessage) {
            errorName = reply.errorName();
            error = QStringLiteral("%1 failed: %2 (%3)").arg(name, reply.errorMessage(), reply.errorName());
            co_return std::nullopt;
        }
        if (answers && reply.arguments().isEmpty()) {
            error = name + QStringLiteral(" answered nothing");
            co_return std::nullopt;
        }
        co_return reply;
    }

    // The keyring's own dialog (unlock, confirm) to its end; false when dismissed or failed.
    QCoro::Task<bool> prompt(QDBusObjectPath path) {
        if (path.path() == kNoPrompt)
            co_return true;
        if (*m_outstandingPrompt) {
            // One dialog at a time: a second one would queue behind the first in the prompter.
            error = QStringLiteral("the keyring's prompt is still waiting for an answer");
            co_return false;
        }
        auto watch = std::make_unique<PromptWatch>();
        const QString promptPath = path.path();
        m_bus.connect(m_service, promptPath, kPromptInterface, QStringLiteral("Completed"), watch.get(),
                      SLOT(onCompleted(bool, QDBusVariant)));
        const QVariantList noParentWindow{QString()};
        const auto shown = co_await call(promptPath, kPromptInterface, kPrompt, noParentWindow, false);
        if (shown && !watch->dismissed) {
            // A dialog nobody answers (the user is away) must not hold the tokens' reads and
            // writes for ever: past the bound the call fails. The dialog itself stays up for the
            // person to answer when back, which unlocks the keyring for the next call. It is not
            // dismissed: GNOME Keyring 42 ends itself on a Dismiss while its dialog is showing.
            const auto answered = co_await qCoro(watch.get(), &PromptWatch::completed, m_promptTimeout);
            if (!answered && !watch->dismissed) {
                PromptWatch *left = watch.release();
                left->outlive(m_bus, m_service);
                *m_outstandingPrompt = left;
                error = QStringLiteral("the keyring's prompt was not answered within %1 s")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(m_promptTimeout).count());
                co_return false;
            }
        }
        if (!shown)
            co_return false;
        if (*watch->dismissed) {
            error = QStringLiteral("the keyring's prompt was dismissed");
            co_return false;
        }
        co_return true;
    }

    // The encrypted transport where the service offers it (as libsecret asks for it); the plain
    // one only when the service says it does not support that.
    QCoro::Task<bool> openSession() {
        std::optional<SecretTransport> transport = SecretTransport::create();
        if (!transport) {
            error = QStringLiteral("no key for an encrypted keyring session");
            co_return false;
        }
        const QVariantList dh{QString::fromLatin1(SecretTransport::algorithm),
                              QVariant::fromValue(QDBusVariant(transport->publicKey()))};
        const auto offered = co_await call(kServicePath, kServiceInterface, kOpenSession, dh);
        if (offered) {
            if (offered->arguments().size() < 2) {
                error = QStringLiteral("OpenSession answered no session");
                co_return false;
            }
            m_session = offered->arguments().at(1).value<QDBusObjectPath>();
            const QByteArray peer =
                qvariant_cast<QDBusVariant>(offered->arguments().at(0)).variant().toByteArray();
            if (!transport->agree(peer)) {
                error = QStringLiteral("the keyring's session key is not a valid one");
                closeSession();
                co_return false;
            }
            m_transport = std::move(transport);
            algorithm = QString::fromLatin1(SecretTransport::algorithm);
            co_return true;
        }
        if (errorName != QLatin1String("org.freedesktop.DBus.Error.NotSupported"))
            co_return false;
        const QVariantList plain{QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))};
        const auto reply = co_await call(kServicePath, kServiceInterface, kOpenSession, plain);
        if (!reply)
            co_return false;
        if (reply->arguments().size() < 2) {
            error = QStringLiteral("OpenSession answered no session");
            co_return false;
        }
        m_session = reply->arguments().at(1).value<QDBusObjectPath>();
        algorithm = QStringLiteral("plain");
        co_return true;
    }

    void closeSession() {
        if (m_session.path().isEmpty())
            return;
        // Nobody waits for this: the service also closes it when the connection goes.
        m_bus.asyncCall(QDBusMessage::createMethodCall(m_service, m_session.path(), kSessionInterface,
                                                       QStringLiteral("Close")));
        m_session = {};
    }

    // The matching entries as the service lists them: those it can hand out now, and those
    // behind a locked collection.
    struct Matches {
        Paths unlocked;
        Paths locked;
    };
    QCoro::Task<std::optional<Matches>> find(Attributes attributes) {
        auto found = co_await call(kServicePath, kServiceInterface, kSearchItems,
                                   QVariantList() << QVariant::fromValue(attributes));
        if (!found)
            co_return std::nullopt;
        Matches out;
        out.unlocked = qdbus_cast<Paths>(found->arguments().at(0));
        if (found->arguments().size() > 1)
            out.locked = qdbus_cast<Paths>(found->arguments().at(1));
        co_return out;
    }

    // Every matching entry, unlocked: a locked one goes through the keyring's prompt.
    QCoro::Task<std::optional<Paths>> search(Attributes attributes) {
        const auto found = co_await find(std::move(attributes));
        if (!found)
            co_return std::nullopt;
        if (found->locked.isEmpty())
            co_return found->unlocked;
        if (!co_await unlock(found->locked))
            co_return std::nullopt;
        co_return found->unlocked + found->locked;
    }

    // The default collection's path as the service names it now; empty when it has none or
    // cannot say. Nothing is made or unlocked for this.
    QCoro::Task<QString> defaultCollectionPath() {
        const QVariantList defaultAlias{QStringLiteral("default")};
        const auto alias = co_await call(kServicePath, kServiceInterface, kReadAlias, defaultAlias);
        const QString path = alias ? alias->arguments().at(0).value<QDBusObjectPath>().path() : QString();
        co_return path == kNoPrompt ? QString() : path;
    }

    QCoro::Task<bool> unlock(Paths objects) {
        const auto reply = co_await call(kServicePath, kServiceInterface, kUnlock,
                                         QVariantList() << QVariant::fromValue(objects));
        if (!reply)
            co_return false;
        if (reply->arguments().size() < 2)
            co_return true;
        co_return co_await prompt(reply->arguments().at(1).value<QDBusObjectPath>());
    }

    QCoro::Task<std::optional<QByteArray>> secretOf(QDBusObjectPath item) {
        const auto reply = co_await call(item.path(), kItemInterface, kGetSecret,
                                         QVariantList() << QVariant::fromValue(m_session));
        if (!reply)
            co_return std::nullopt;
        const SecretValue secret = qdbus_cast<SecretValue>(reply->arguments().at(0));
        if (m_transport) {
            std::optional<QByteArray> opened = m_transport->open(secret.parameters, secret.value);
            if (!opened)
                error = QStringLiteral("the secret could not be decrypted");
            co_return opened;
        }
        if (!secret.parameters.isEmpty()) {
            error = QStringLiteral("the secret came encoded, not plain");
            co_return std::nullopt;
        }
        co_return secret.value;
    }

    // The default collection, made when the keyring has none yet, and unlocked.
    QCoro::Task<std::optional<QDBusObjectPath>> defaultCollection() {
        const QVariantList defaultAlias{QStringLiteral("default")};
        auto alias = co_await call(kServicePath, kServiceInterface, kReadAlias, defaultAlias);
        if (!alias)
            co_return std::nullopt;
        QDBusObjectPath collection = alias->arguments().at(0).value<QDBusObjectPath>();
        if (collection.path() == kNoPrompt) {
            const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                                          QStringLiteral("Default keyring")}};
            const QVariantList collectionArguments{properties, QStringLiteral("default")};
            const auto made =
                co_await call(kServicePath, kServiceInterface, kCreateCollection, collectionArguments);
            if (!made || made->arguments().size() < 2)
                co_return std::nullopt;
            collection = made->arguments().at(0).value<QDBusObjectPath>();
            if (collection.path() == kNoPrompt) {
                if (!co_await prompt(made->arguments().at(1).value<QDBusObjectPath>()))
                    co_return std::nullopt;
                alias = co_await call(kServicePath, kServiceInterface, kReadAlias, defaultAlias);
                if (!alias)
                    co_return std::nullopt;
                collection = alias->arguments().at(0).value<QDBusObjectPath>();
                if (collection.path() == kNoPrompt) {
                    error = QStringLiteral("the keyring has no default collection");
                    co_return std::nullopt;
                }
            }
        }
        if (!co_await unlock(Paths() << collection))
            co_return std::nullopt;
        co_return collection;
    }

    // The entry made or replaced in `collection`.
    QCoro::Task<std::optional<QDBusObjectPath>> store(QDBusObjectPath collection, QString label,
                                                      Attributes attributes, QByteArray value) {
        const QVariantMap properties{
            {QStringLiteral("org.freedesktop.Secret.Item.Label"), label},
            {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
        SecretValue secret{m_session, {}, value, QStringLiteral("text/plain")};
        if (m_transport) {
            std::optional<SecretTransport::Sealed> sealed = m_transport->seal(value);
            if (!sealed) {
                error = QStringLiteral("the secret could not be encrypted");
                co_return std::nullopt;
            }
            secret.parameters = sealed->iv;
            secret.value = sealed->value;
        }
        const auto made = co_await call(collection.path(), kCollectionInterface, kCreateItem,
                                        QVariantList() << properties << QVariant::fromValue(secret) << true);
        if (!made)
            co_return std::nullopt;
        // The new entry's path; "/" when the service asked first and made it after the prompt.
        const QDBusObjectPath item = made->arguments().at(0).value<QDBusObjectPath>();
        if (made->arguments().size() > 1) {
            const QDBusObjectPath promptPath = made->arguments().at(1).value<QDBusObjectPath>();
            const bool answered = co_await prompt(promptPath);
            if (!answered)
                co_return std::nullopt;
        }
        co_return item;
    }

    QCoro::Task<bool> erase(QDBusObjectPath item) {
        const auto deleted = co_await call(item.path(), kItemInterface, kDelete, QVariantList());
        if (!deleted)
            co_return false;
        co_return co_await prompt(deleted->arguments().at(0).value<QDBusObjectPath>());
    }

    QString error;
    QString errorName;
    // The transport of the session opened last: SecretTransport::algorithm or "plain".
    QString algorithm;

private:
    QDBusConnection m_bus;
    QString m_service;
    std::chrono::milliseconds m_promptTimeout;
    std::shared_ptr<QPointer<QObject>> m_outstandingPrompt;
    QDBusObjectPath m_session;
    std::optional<SecretTransport> m_transport;
};

// The attributes an entry is searched by; a stored entry also names its schema.
Attributes lookupAttributes(const QString &service, const QString &key) {
    return {{QStringLiteral("user"), key},
            {QStringLiteral("server"), service},
            {QStringLiteral("type"), QStringLiteral("plaintext")}};
}

Attributes storedAttributes(const QString &service, const QString &key) {
    Attributes attributes = lookupAttributes(service, key);
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    return attributes;
}

// Items live under their collection's path (…/collection/<name>/<item>).
bool inCollection(const QDBusObjectPath &item, const QString &collection) {
    return !collection.isEmpty() && item.path().startsWith(collection + QLatin1Char('/'));
}

// The one entry a read takes when several match. Writes go to the default collection, so its
// entry is the current one, and a copy elsewhere (left by another program or an older version,
// in a keyring whose default moved) may hold a token revoked since. Past that, an entry that can
// be read now comes before one whose collection would have to be unlocked through a prompt.
struct Choice {
    QDBusObjectPath item;
    bool locked = false;
};
std::optional<Choice> choose(const Paths &unlocked, const Paths &locked, const QString &defaultCollection) {
    for (const QDBusObjectPath &item : unlocked)
        if (inCollection(item, defaultCollection))
            return Choice{item, false};
    for (const QDBusObjectPath &item : locked)
        if (inCollection(item, defaultCollection))
            return Choice{item, true};
    if (!unlocked.isEmpty())
        return Choice{unlocked.first(), false};
    if (!locked.isEmpty())
        return Choice{locked.first(), true};
    return std::nullopt;
}

} // namespace

SecretServiceKeyring::SecretServiceKeyring(QDBusConnection bus, QString busName,
                                           std::chrono::milliseconds promptTimeout)
    : m_bus(std::move(bus)), m_busName(std::move(busName)), m_promptTimeout(promptTimeout) {
    registerTypes();
}

QCoro::Task<KeyringOutcome> SecretServiceKeyring::read(const QString &service, const QString &key) {
    Conversation talk(m_bus, m_busName, m_promptTimeout, m_outstandingPrompt);
    const Attributes attributes = lookupAttributes(service, key);
    const auto found = co_await talk.find(attributes);
    if (!found)
        co_return KeyringOutcome::failure(talk.error);
    if (found->unlocked.isEmpty() && found->locked.isEmpty())
        co_return KeyringOutcome::missing();
    const QString defaultCollection = co_await talk.defaultCollectionPath();
    const std::optional<Choice> chosen = choose(found->unlocked, found->locked, defaultCollection);
    // Only the entry read is unlocked: the others never raise a prompt.
    if (chosen->locked) {
        const bool unlocked = co_await talk.unlock(Paths() << chosen->item);
        if (!unlocked)
            co_return KeyringOutcome::failure(talk.error);
    }
    if (!co_await talk.openSession())
        co_return KeyringOutcome::failure(talk.error);
    const auto secret = co_await talk.secretOf(chosen->item);
    m_sessionAlgorithm = talk.algorithm;
    talk.closeSession();
    if (!secret)
        co_return KeyringOutcome::failure(talk.error);
    co_return KeyringOutcome::found(QString::fromUtf8(*secret));
}

QCoro::Task<KeyringOutcome> SecretServiceKeyring::write(const QString &service, const QString &key,
                                                        const QString &value) {
    Conversation talk(m_bus, m_busName, m_promptTimeout, m_outstandingPrompt);
    const Attributes attributes = storedAttributes(service, key);
    const QString label = key + QLatin1Char('@') + service;
    const QByteArray secret = value.toUtf8();
    const auto collection = co_await talk.defaultCollection();
    if (!collection)
        co_return KeyringOutcome::failure(talk.error);
    if (!co_await talk.openSession())
        co_return KeyringOutcome::failure(talk.error);
    const auto stored = co_await talk.store(*collection, label, attributes, secret);
    m_sessionAlgorithm = talk.algorithm;
    talk.closeSession();
    if (!stored)
        co_return KeyringOutcome::failure(talk.error);
    // One entry per account: other copies that can be reached without a prompt go, so that no
    // other program (nor this one, should the default collection move) reads an old token. This is
    // tidying only: the write itself succeeded, and reads prefer the default collection anyway.
    const auto copies = co_await talk.find(lookupAttributes(service, key));
    if (copies) {
        for (const QDBusObjectPath &item : copies->unlocked) {
            const bool theNewEntry =
                inCollection(item, collection->path()) && (item == *stored || stored->path() == kNoPrompt);
            if (!theNewEntry)
                co_await talk.erase(item);
        }
    }
    co_return KeyringOutcome::done();
}

QCoro::Task<KeyringOutcome> SecretServiceKeyring::remove(const QString &service, const QString &key) {
    Conversation talk(m_bus, m_busName, m_promptTimeout, m_outstandingPrompt);
    // Every type QtKeychain ever stored under this name goes, not only the text one.
    const Attributes attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}};
    const auto items = co_await talk.search(attributes);
    if (!items)
        co_return KeyringOutcome::failure(talk.error);
    for (const QDBusObjectPath &item : *items) {
        if (!co_await talk.erase(item))
            co_return KeyringOutcome::failure(talk.error);
    }
    co_return KeyringOutcome::done();
}

} // namespace velmora

#include "secret_service_keyring.moc"
