// The keyrings against what stores secrets on a desktop: the Secret Service of the test session
// (a real GNOME Keyring, read and written beside libsecret's own secret-tool) and KDE's wallet
// daemon protocol, answered here by a stand-in on the same session bus that answers as kwalletd5
// does (tst_keyring_kwalletd holds the two side by side), for what the real daemon cannot be
// brought to do at a given moment, such as closing the wallet right under a call.
#include "keyring_calls.h"
#include "kwallet_stand_in.h"
#include "platform/keyring.h"
#include "platform/kwallet_keyring.h"
#include "platform/secret_service_keyring.h"
#include "platform/secret_service_transport.h"
#include "platform/secure_store.h"
#include "private_bus.h"
#include "secret_tool.h"
#include "wait.h"

#include "log_capture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace velmora;

namespace {

// The keyring for the stand-in on the session bus, over a connection of its own as a program's
// would be: calls between objects of one connection skip the bus and its ordering (a call sent
// without a reply would come after the answered call that follows it).
std::unique_ptr<Keyring> keyringOn(const WalletStandInOnBus &wallet) {
    const QDBusConnection client = QDBusConnection::connectToBus(
        QDBusConnection::SessionBus, QStringLiteral("velmora-test-wallet-client"));
    return std::make_unique<KWalletKeyring>(client, wallet.name(), wallet.path());
}

// The Secret Service's (oayays), as the test's stand-in reads and writes it.
struct TestSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const TestSecret &secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TestSecret &secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace
Q_DECLARE_METATYPE(TestSecret)
namespace {

// A Secret Service as an older or smaller one answers: the encrypted transport is not supported,
// plain is. One unlocked collection; its secrets kept in memory by the attributes' "user", each
// item an object of its own on the bus.
struct PlainOnlyState {
    QDBusConnection bus{QString()};
    QStringList algorithmsAsked;
    QHash<QString, QByteArray> secrets;
    static inline const QString collection = QStringLiteral("/org/freedesktop/secrets/collection/login");
    static QString itemPath(const QString &user) { return collection + QStringLiteral("/") + user; }
};

class PlainOnlyItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Item")
public:
    PlainOnlyItem(PlainOnlyState &state, QString user) : m_state(state), m_user(std::move(user)) {}
public slots:
    TestSecret GetSecret(const QDBusObjectPath &session) {
        return {session, {}, m_state.secrets.value(m_user), QStringLiteral("text/plain")};
    }

private:
    PlainOnlyState &m_state;
    QString m_user;
};

class PlainOnlyCollection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Collection")
public:
    explicit PlainOnlyCollection(PlainOnlyState &state) : m_state(state) {}
    std::vector<std::unique_ptr<PlainOnlyItem>> items;
public slots:
    QDBusObjectPath CreateItem(const QVariantMap &properties, const TestSecret &secret, bool,
                               QDBusObjectPath &prompt) {
        const auto attributes = qdbus_cast<QMap<QString, QString>>(
            properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")));
        const QString user = attributes.value(QStringLiteral("user"));
        if (!m_state.secrets.contains(user)) {
            items.push_back(std::make_unique<PlainOnlyItem>(m_state, user));
            m_state.bus.registerObject(PlainOnlyState::itemPath(user), items.back().get(),
                                       QDBusConnection::ExportAllSlots);
        }
        m_state.secrets.insert(user, secret.value);
        prompt = QDBusObjectPath(QStringLiteral("/"));
        return QDBusObjectPath(PlainOnlyState::itemPath(user));
    }

private:
    PlainOnlyState &m_state;
};

class PlainOnlySecretService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
public:
    explicit PlainOnlySecretService(PlainOnlyState &state) : m_state(state) {}
public slots:
    QDBusVariant OpenSession(const QString &algorithm, const QDBusVariant &, QDBusObjectPath &session) {
        m_state.algorithmsAsked << algorithm;
        if (algorithm != QLatin1String("plain")) {
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                           QStringLiteral("plain only"));
            return {};
        }
        session = QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1"));
        return QDBusVariant(QString());
    }
    QDBusObjectPath ReadAlias(const QString &) { return QDBusObjectPath(PlainOnlyState::collection); }
    QList<QDBusObjectPath> Unlock(const QList<QDBusObjectPath> &objects, QDBusObjectPath &prompt) {
        prompt = QDBusObjectPath(QStringLiteral("/"));
        return objects;
    }
    QList<QDBusObjectPath> SearchItems(const QMap<QString, QString> &attributes,
                                       QList<QDBusObjectPath> &locked) {
        locked = {};
        const QString user = attributes.value(QStringLiteral("user"));
        if (!m_state.secrets.contains(user))
            return {};
        return {QDBusObjectPath(PlainOnlyState::itemPath(user))};
    }

private:
    PlainOnlyState &m_state;
};

} // namespace

class TestKeyring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs the test session's bus and keyring (scripts/test-session)");
    }

    void secretServiceEntriesAreSharedWithLibsecret_data() {
        QTest::addColumn<QString>("secret");
        QTest::newRow("token") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln");
        QTest::newRow("non-ASCII, long")
            << QString(QStringLiteral("tökén-ключ-") + QString(4096, QLatin1Char('x')));
    }

    // Entries stored by earlier versions (QtKeychain over libsecret: attributes user, server, type
    // and its schema) are found; entries stored now are found the same way by libsecret.
    void secretServiceEntriesAreSharedWithLibsecret() {
        QFETCH(QString, secret);
        const QString service = uniqueService();
        SecretServiceKeyring keyring(QDBusConnection::sessionBus());

        secretTool({"store", "--label=earlier", "user", "access_token", "server", service, "type",
                    "plaintext", "xdg:schema", "org.qt.keychain"},
                   secret.toUtf8());
        auto read = awaitTask(keyring.read(service, "access_token"));
        QCOMPARE(read.kind, KeyringOutcome::Kind::ok);
        QCOMPARE(read.text, secret);

        // Writing again replaces that entry instead of adding a second one.
        QCOMPARE(awaitTask(keyring.write(service, "access_token", secret + "-new")).kind,
                 KeyringOutcome::Kind::ok);
        QCOMPARE(secretTool({"lookup", "user", "access_token", "server", service, "type", "plaintext"}),
                 secret + "-new");
        const QString listed = secretTool({"search", "--all", "user", "access_token", "server", service});
        QCOMPARE(listed.count(QStringLiteral("secret = ")), 1);

        QCOMPARE(awaitTask(keyring.read(service, "refresh_token")).kind, KeyringOutcome::Kind::notFound);
        QCOMPARE(awaitTask(keyring.remove(service, "access_token")).kind, KeyringOutcome::Kind::ok);
        QCOMPARE(awaitTask(keyring.read(service, "access_token")).kind, KeyringOutcome::Kind::notFound);
        QVERIFY(secretTool({"lookup", "user", "access_token", "server", service}).isEmpty());
        // Removing what is not there is no failure: a sign-out may run twice.
        QCOMPARE(awaitTask(keyring.remove(service, "access_token")).kind, KeyringOutcome::Kind::ok);
    }

    // The session with the keyring is the encrypted one: a program listening to every message on
    // the bus (dbus-monitor, as anyone on the session may run it) sees neither the token written
    // nor the one read back.
    void theRealKeyringSessionIsEncrypted() {
        const QString service = uniqueService();
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.velmora-listened-for.") +
                              QUuid::createUuid().toString(QUuid::Id128);
        QProcess monitor;
        monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session")});
        QVERIFY(monitor.waitForStarted(10000));
        // Listening once it has printed its own first message (the bus's greeting).
        QVERIFY(monitor.waitForReadyRead(10000));

        SecretServiceKeyring keyring(QDBusConnection::sessionBus());
        QCOMPARE(awaitTask(keyring.write(service, "access_token", token)).kind, KeyringOutcome::Kind::ok);
        QCOMPARE(keyring.sessionAlgorithm(), QString::fromLatin1(SecretTransport::algorithm));
        const KeyringOutcome read = awaitTask(keyring.read(service, "access_token"));
        QCOMPARE(read.kind, KeyringOutcome::Kind::ok);
        QCOMPARE(read.text, token);
        QCOMPARE(keyring.sessionAlgorithm(), QString::fromLatin1(SecretTransport::algorithm));
        // libsecret reads what went over the encrypted session.
        QCOMPARE(secretTool({"lookup", "user", "access_token", "server", service, "type", "plaintext"}),
                 token);
        awaitTask(keyring.remove(service, "access_token"));

        monitor.terminate();
        QVERIFY(monitor.waitForFinished(10000));
        const QByteArray heard = monitor.readAllStandardOutput();
        QVERIFY2(heard.contains(SecretTransport::algorithm), "the monitor did not hear the session open");
        QVERIFY2(!heard.contains("velmora-listened-for"), "the token went over the bus in the clear");
    }

    // Two ends agree on one key; a public key an eavesdropper could predict the secret from
    // (0, 1, p - 1, p or longer than the group) is refused before anything is sent.
    void theTransportAgreesAndRefusesWeakKeys_data() {
        QTest::addColumn<QByteArray>("peer");
        const QByteArray p = QByteArray::fromHex(
            "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
            "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
            "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
        QByteArray pMinusOne = p;
        pMinusOne[pMinusOne.size() - 1] = char(0xFE);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("zero") << QByteArray(1, '\0');
        QTest::newRow("one") << QByteArray(1, '\1');
        QTest::newRow("p - 1") << pMinusOne;
        QTest::newRow("p") << p;
        QTest::newRow("longer than the group") << (QByteArray(1, '\1') + QByteArray(128, '\0'));
    }
    void theTransportAgreesAndRefusesWeakKeys() {
        QFETCH(QByteArray, peer);
        std::optional<SecretTransport> ours = SecretTransport::create();
        std::optional<SecretTransport> theirs = SecretTransport::create();
        QVERIFY(ours && theirs);
        QVERIFY(!ours->agree(peer));
        QVERIFY(!ours->isAgreed());
        QVERIFY(!ours->seal("token"));

        QVERIFY(ours->agree(theirs->publicKey()));
        QVERIFY(theirs->agree(ours->publicKey()));
        const auto sealed = ours->seal("eyJ.token");
        QVERIFY(sealed);
        QCOMPARE(sealed->iv.size(), 16);
        QCOMPARE(sealed->value.size() % 16, 0);
        QVERIFY(!sealed->value.contains("token"));
        QCOMPARE(theirs->open(sealed->iv, sealed->value), std::optional<QByteArray>("eyJ.token"));
        QCOMPARE(theirs->open(sealed->iv.left(8), sealed->value), std::nullopt);
        // A third party with a key pair of its own cannot read it.
        std::optional<SecretTransport> other = SecretTransport::create();
        QVERIFY(other && other->agree(ours->publicKey()));
        QVERIFY(other->open(sealed->iv, sealed->value) != std::optional<QByteArray>("eyJ.token"));
    }

    // A service that does not support the encrypted transport gets the plain one, and works.
    void aServiceWithoutEncryptionGetsPlain() {
        qDBusRegisterMetaType<TestSecret>();
        PrivateBus bus;
        QVERIFY(bus.isConnected());
        PlainOnlyState state;
        state.bus = bus.connection();
        PlainOnlySecretService serviceObject(state);
        PlainOnlyCollection collection(state);
        QVERIFY(state.bus.registerObject(QStringLiteral("/org/freedesktop/secrets"), &serviceObject,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(state.bus.registerObject(PlainOnlyState::collection, &collection,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(state.bus.registerService(QStringLiteral("org.freedesktop.secrets")));

        // The keyring's client on a connection of its own to that bus.
        PrivateBus::Client client(bus);
        SecretServiceKeyring keyring(client.connection());
        QCOMPARE(awaitTask(keyring.write("velmora-test", "access_token", "t-plain")).kind,
                 KeyringOutcome::Kind::ok);
        QCOMPARE(keyring.sessionAlgorithm(), QStringLiteral("plain"));
        QCOMPARE(state.secrets.value(QStringLiteral("access_token")), QByteArray("t-plain"));
        const KeyringOutcome read = awaitTask(keyring.read("velmora-test", "access_token"));
        QCOMPARE(read.kind, KeyringOutcome::Kind::ok);
        QCOMPARE(read.text, QStringLiteral("t-plain"));
        // The encrypted one was asked for first, every time.
        QCOMPARE(state.algorithmsAsked,
                 QStringList({QString::fromLatin1(SecretTransport::algorithm), QStringLiteral("plain"),
                              QString::fromLatin1(SecretTransport::algorithm), QStringLiteral("plain")}));
    }

    // A copy in another collection (left by another program, or stored while the default was
    // elsewhere) may hold a token revoked since: the default collection's entry is the one read,
    // and a write leaves one entry for the account.
    void aCopyOutsideTheDefaultCollectionIsNotRead() {
        const QString service = uniqueService();
        const QStringList attributes{"user", "refresh_token", "server", service, "type", "plaintext"};
        secretTool(QStringList{"store", "--label=stale", "--collection=session"} + attributes, "revoked");
        secretTool(QStringList{"store", "--label=current"} + attributes, "current");
        QCOMPARE(secretTool(QStringList{"search", "--all"} + attributes).count(QStringLiteral("secret = ")),
                 2);

        SecretServiceKeyring keyring(QDBusConnection::sessionBus());
        for (int i = 0; i < 3; ++i) {
            const KeyringOutcome read = awaitTask(keyring.read(service, "refresh_token"));
            QCOMPARE(read.kind, KeyringOutcome::Kind::ok);
            QCOMPARE(read.text, QStringLiteral("current"));
        }

        QCOMPARE(awaitTask(keyring.write(service, "refresh_token", "next")).kind, KeyringOutcome::Kind::ok);
        const QString left = secretTool(QStringList{"search", "--all"} + attributes);
        QCOMPARE(left.count(QStringLiteral("secret = ")), 1);
        QVERIFY2(left.contains(QStringLiteral("secret = next")), qPrintable(left));
        QCOMPARE(awaitTask(keyring.remove(service, "refresh_token")).kind, KeyringOutcome::Kind::ok);
    }

    void secretServiceKeepsServicesApart() {
        const QString first = uniqueService();
        const QString second = uniqueService();
        SecretServiceKeyring keyring(QDBusConnection::sessionBus());
        awaitTask(keyring.write(first, "access_token", "first"));
        awaitTask(keyring.write(second, "access_token", "second"));
        awaitTask(keyring.remove(first, "access_token"));
        QCOMPARE(awaitTask(keyring.read(second, "access_token")).text, QStringLiteral("second"));
        awaitTask(keyring.remove(second, "access_token"));
    }

    // A wallet entry kept as earlier versions kept it (folder = service, appid = service) is read;
    // the store round-trips through the wallet and never falls back to memory.
    void walletRoundTrip() {
        WalletStandInOnBus wallet;
        QVERIFY(wallet.registered);
        const QString service = uniqueService();
        wallet.daemon.passwords.insert(service + "/access_token", "from-earlier");
        KeychainSecureStore store(service, keyringOn(wallet));

        QCOMPARE(awaitTask(store.read("access_token")), std::optional<QString>("from-earlier"));
        awaitTask(store.write("refresh_token", "r-1"));
        QCOMPARE(wallet.daemon.passwords.value(service + "/refresh_token"), QStringLiteral("r-1"));
        // On disk by the time the write is done.
        QCOMPARE(wallet.daemon.syncs, 1);
        QVERIFY(!awaitTask(store.read("never_written")).has_value());
        awaitTask(store.remove("access_token"));
        QCOMPARE(wallet.daemon.syncs, 2);
        awaitTask(store.remove("access_token"));
        QVERIFY(!wallet.daemon.passwords.contains(service + "/access_token"));
        QVERIFY(!store.isUsingMemory());
        QVERIFY(!wallet.daemon.appIds.isEmpty());
        QVERIFY(std::all_of(wallet.daemon.appIds.begin(), wallet.daemon.appIds.end(),
                            [&](const QString &id) { return id == service; }));
        // Every call gave back the session its open took.
        QCOMPARE(wallet.daemon.sessions(), 0);
    }

    void aWalletClosedUnderTheCallIsNoAnswer_data() { addKeyringCallRows(); }

    // The wallet closes right after it opened for the call (the screen locker, the wallet
    // manager): the daemon then answers every call on that handle as for an entry that is not
    // there. The call fails for now instead of reporting no token, an empty one, or a removal
    // that did not happen; the next one, with the wallet open again, goes through.
    void aWalletClosedUnderTheCallIsNoAnswer() {
        QFETCH(QString, call);
        WalletStandInOnBus wallet;
        QVERIFY(wallet.registered);
        const QString service = uniqueService();
        wallet.daemon.passwords.insert(service + "/access_token", "t-1");
        wallet.daemon.closeAfterNextOpen = true;
        const auto keyring = keyringOn(wallet);

        const KeyringOutcome outcome = callKeyring(*keyring, call, service);
        QCOMPARE(outcome.kind, KeyringOutcome::Kind::failed);
        QVERIFY(outcome.text.isEmpty());
        QCOMPARE(outcome.error, QStringLiteral("the wallet was closed while in use"));
        QCOMPARE(wallet.daemon.passwords.value(service + "/access_token"), QStringLiteral("t-1"));
        QVERIFY(!wallet.daemon.isOpenNow());

        const KeyringOutcome again = callKeyring(*keyring, call, service);
        QVERIFY2(again.kind != KeyringOutcome::Kind::failed, qPrintable(again.error));
        QCOMPARE(wallet.daemon.sessions(), 0);
    }

    // A wallet that stays shut fails the call; the session is not moved to memory, since the
    // wallet is there and may open next time.
    void aRefusedWalletFailsTheCall() {
        WalletStandInOnBus wallet;
        QVERIFY(wallet.registered);
        wallet.daemon.refuse = true;
        LogCapture log;
        KeychainSecureStore store(uniqueService(), keyringOn(wallet));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(store.write("access_token", "secret-value")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(store.read("access_token")));
        QVERIFY(!store.isUsingMemory());
        QVERIFY(!log.all().contains("secret-value"));
    }

    // A keyring whose name nobody owns or can start: the session lives in memory for the run.
    void aMissingKeyringMovesToMemory() {
        LogCapture log;
        KeychainSecureStore store(
            uniqueService(), std::make_unique<KWalletKeyring>(QDBusConnection::sessionBus(),
                                                              "org.kde.kwalletd9", "/modules/kwalletd9"));
        awaitTask(store.write("access_token", "in-memory"));
        QVERIFY(store.isUsingMemory());
        QCOMPARE(awaitTask(store.read("access_token")), std::optional<QString>("in-memory"));
        QCOMPARE(log.count("no Secret Service available"), 1);
    }

    void theDesktopChoosesTheKeyring_data() {
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<QString>("kdeVersion");
        QTest::addColumn<QString>("walletVersion"); // empty: no wallet daemon on the bus
        QTest::addColumn<bool>("wallet");
        QTest::addColumn<QByteArray>("ownSettings");    // the person's kwalletrc, if any
        QTest::addColumn<QByteArray>("systemSettings"); // the system's, if any
        QTest::newRow("Plasma 5 with its wallet") << "KDE"
                                                  << "5"
                                                  << "5" << true << QByteArray() << QByteArray();
        QTest::newRow("Plasma 6 with its wallet") << "KDE"
                                                  << "6"
                                                  << "6" << true << QByteArray() << QByteArray();
        QTest::newRow("Plasma without a wallet daemon") << "KDE"
                                                        << "5"
                                                        << "" << false << QByteArray() << QByteArray();
        QTest::newRow("Plasma 6, only kwalletd5 there") << "KDE"
                                                        << "6"
                                                        << "5" << false << QByteArray() << QByteArray();
        QTest::newRow("GNOME beside a wallet daemon") << "GNOME"
                                                      << ""
                                                      << "5" << false << QByteArray() << QByteArray();
        QTest::newRow("no desktop named") << ""
                                          << ""
                                          << "5" << false << QByteArray() << QByteArray();
        // Turned off in the system settings: it would refuse every open, so the session's Secret
        // Service (or memory) takes its place, as where there is no wallet at all. The daemon does
        // not say so itself (kwalletd5 turned off quits without an answer): its settings tell.
        QTest::newRow("Plasma with its wallet turned off")
            << "KDE"
            << "5"
            << "5" << false << QByteArray("[Wallet]\nEnabled=false\n") << QByteArray();
        QTest::newRow("turned off, said otherwise")
            << "KDE"
            << "5"
            << "5" << false
            << QByteArray("# set in System Settings\n[Wallet]\nFirst Use=false\n Enabled = Off\n")
            << QByteArray();
        QTest::newRow("turned on") << "KDE"
                                   << "5"
                                   << "5" << true << QByteArray("[Wallet]\nEnabled=true\n") << QByteArray();
        QTest::newRow("an Enabled of another group")
            << "KDE"
            << "5"
            << "5" << true
            << QByteArray("[org.freedesktop.secrets]\nEnabled=false\n[Wallet][Sub]\nEnabled=false\n")
            << QByteArray();
        QTest::newRow("turned off for the system, on for the person")
            << "KDE"
            << "5"
            << "5" << true << QByteArray("[Wallet]\nEnabled=true\n")
            << QByteArray("[Wallet]\nEnabled=false\n");
        QTest::newRow("turned off for the system, locked there")
            << "KDE"
            << "5"
            << "5" << false << QByteArray("[Wallet]\nEnabled=true\n")
            << QByteArray("[Wallet]\nEnabled[$i]=false\n");
        QTest::newRow("turned off for the system, its group locked")
            << "KDE"
            << "5"
            << "5" << false << QByteArray("[Wallet]\nEnabled=true\n")
            << QByteArray("[Wallet][$i]\nEnabled=false\n");
    }

    void theDesktopChoosesTheKeyring() {
        QFETCH(QString, currentDesktop);
        QFETCH(QString, kdeVersion);
        QFETCH(QString, walletVersion);
        QFETCH(bool, wallet);
        QFETCH(QByteArray, ownSettings);
        QFETCH(QByteArray, systemSettings);
        // On a bus of its own: a machine with KDE installed could start a real wallet daemon on
        // the session bus on demand, and the row without one would meet it.
        PrivateBus bus;
        QVERIFY(bus.isConnected());
        std::optional<WalletStandInOnBus> daemon;
        if (!walletVersion.isEmpty()) {
            daemon.emplace(walletVersion, bus.connection());
            QVERIFY(daemon->registered);
        }
        // Settings folders of its own, whatever this machine has in /etc/xdg.
        QTemporaryDir folders;
        QVERIFY(folders.isValid());
        const auto settings = [&](const QString &folder, const QByteArray &text) {
            QDir().mkpath(folders.filePath(folder));
            QFile file(folders.filePath(folder + "/kwalletrc"));
            return text.isEmpty() || (file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        };
        QVERIFY(settings("own", ownSettings) && settings("system", systemSettings));
        QProcessEnvironment environment;
        environment.insert("XDG_CONFIG_HOME", folders.filePath("own"));
        environment.insert("XDG_CONFIG_DIRS", folders.filePath("system"));
        if (!currentDesktop.isEmpty())
            environment.insert("XDG_CURRENT_DESKTOP", currentDesktop);
        if (!kdeVersion.isEmpty())
            environment.insert("KDE_SESSION_VERSION", kdeVersion);
        const auto keyring = Keyring::forDesktop(environment, bus.connection());
        QCOMPARE(keyring->busName(),
                 wallet ? "org.kde.kwalletd" + kdeVersion : QStringLiteral("org.freedesktop.secrets"));
    }
};

QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
