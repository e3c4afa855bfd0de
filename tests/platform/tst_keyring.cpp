// The keyrings against what stores secrets on a desktop: the Secret Service of the test session
// (a real GNOME Keyring, read and written beside libsecret's own secret-tool) and KDE's wallet
// daemon protocol, answered here by a small wallet on the same session bus (kwalletd cannot make
// its wallet without a person at its dialog).
#include "platform/keyring.h"
#include "platform/kwallet_keyring.h"
#include "platform/secret_service_keyring.h"
#include "platform/secure_store.h"
#include "private_bus.h"
#include "wait.h"

#include "log_capture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QProcess>
#include <QTest>
#include <QUuid>

using namespace velmora;

namespace {

// What KDE's wallet daemon answers on org.kde.KWallet, for the calls a keyring client makes: one
// network wallet holding folders of password entries.
class WalletDaemon : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWallet")
public:
    QHash<QString, QString> passwords; // "folder/key" -> password
    bool refuse = false;
    QStringList appIds;

public slots:
    QString networkWallet() { return QStringLiteral("kdewallet"); }
    int open(const QString &wallet, qlonglong, const QString &appId) {
        appIds << appId;
        return refuse || wallet != QLatin1String("kdewallet") ? -1 : 7;
    }
    int entryType(int handle, const QString &folder, const QString &key, const QString &) {
        return handle == 7 && passwords.contains(folder + '/' + key) ? 1 : 0;
    }
    QString readPassword(int handle, const QString &folder, const QString &key, const QString &) {
        return handle == 7 ? passwords.value(folder + '/' + key) : QString();
    }
    int writePassword(int handle, const QString &folder, const QString &key, const QString &value,
                      const QString &) {
        if (handle != 7)
            return -1;
        passwords.insert(folder + '/' + key, value);
        return 0;
    }
    bool hasEntry(int handle, const QString &folder, const QString &key, const QString &) {
        return handle == 7 && passwords.contains(folder + '/' + key);
    }
    int removeEntry(int handle, const QString &folder, const QString &key, const QString &) {
        return handle == 7 && passwords.remove(folder + '/' + key) ? 0 : -1;
    }
};

// The wallet daemon on a bus (the session bus unless told) for one test.
class WalletOnBus {
public:
    explicit WalletOnBus(const QString &version = QStringLiteral("5"),
                         QDBusConnection bus = QDBusConnection::sessionBus())
        : m_bus(std::move(bus)), m_name(QStringLiteral("org.kde.kwalletd") + version),
          m_path(QStringLiteral("/modules/kwalletd") + version) {
        registered = m_bus.registerObject(m_path, &daemon, QDBusConnection::ExportAllSlots) &&
                     m_bus.registerService(m_name);
    }
    ~WalletOnBus() {
        m_bus.unregisterService(m_name);
        m_bus.unregisterObject(m_path);
    }
    std::unique_ptr<Keyring> keyring() const {
        return std::make_unique<KWalletKeyring>(m_bus, m_name, m_path);
    }

    WalletDaemon daemon;
    bool registered = false;

private:
    QDBusConnection m_bus;
    QString m_name;
    QString m_path;
};

QString uniqueService() {
    return "velmora-test-" + QUuid::createUuid().toString(QUuid::Id128);
}

// libsecret's command-line tool, which finds entries the way libsecret-based programs stored them.
QString secretTool(const QStringList &arguments, const QByteArray &input = {}) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(20000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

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
        WalletOnBus wallet;
        QVERIFY(wallet.registered);
        const QString service = uniqueService();
        wallet.daemon.passwords.insert(service + "/access_token", "from-earlier");
        KeychainSecureStore store(service, wallet.keyring());

        QCOMPARE(awaitTask(store.read("access_token")), std::optional<QString>("from-earlier"));
        awaitTask(store.write("refresh_token", "r-1"));
        QCOMPARE(wallet.daemon.passwords.value(service + "/refresh_token"), QStringLiteral("r-1"));
        QVERIFY(!awaitTask(store.read("never_written")).has_value());
        awaitTask(store.remove("access_token"));
        awaitTask(store.remove("access_token"));
        QVERIFY(!wallet.daemon.passwords.contains(service + "/access_token"));
        QVERIFY(!store.isUsingMemory());
        QVERIFY(!wallet.daemon.appIds.isEmpty());
        QVERIFY(std::all_of(wallet.daemon.appIds.begin(), wallet.daemon.appIds.end(),
                            [&](const QString &id) { return id == service; }));
    }

    // A wallet that stays shut fails the call; the session is not moved to memory, since the
    // wallet is there and may open next time.
    void aRefusedWalletFailsTheCall() {
        WalletOnBus wallet;
        QVERIFY(wallet.registered);
        wallet.daemon.refuse = true;
        LogCapture log;
        KeychainSecureStore store(uniqueService(), wallet.keyring());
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
        QTest::newRow("Plasma 5 with its wallet") << "KDE"
                                                  << "5"
                                                  << "5" << true;
        QTest::newRow("Plasma 6 with its wallet") << "KDE"
                                                  << "6"
                                                  << "6" << true;
        QTest::newRow("Plasma without a wallet daemon") << "KDE"
                                                        << "5"
                                                        << "" << false;
        QTest::newRow("Plasma 6, only kwalletd5 there") << "KDE"
                                                        << "6"
                                                        << "5" << false;
        QTest::newRow("GNOME beside a wallet daemon") << "GNOME"
                                                      << ""
                                                      << "5" << false;
        QTest::newRow("no desktop named") << ""
                                          << ""
                                          << "5" << false;
    }

    void theDesktopChoosesTheKeyring() {
        QFETCH(QString, currentDesktop);
        QFETCH(QString, kdeVersion);
        QFETCH(QString, walletVersion);
        QFETCH(bool, wallet);
        // On a bus of its own: a machine with KDE installed could start a real wallet daemon on
        // the session bus on demand, and the row without one would meet it.
        PrivateBus bus;
        QVERIFY(bus.isConnected());
        std::optional<WalletOnBus> daemon;
        if (!walletVersion.isEmpty()) {
            daemon.emplace(walletVersion, bus.connection());
            QVERIFY(daemon->registered);
        }
        QProcessEnvironment environment;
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
