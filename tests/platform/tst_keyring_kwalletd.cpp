// The KWallet keyring against KDE's own wallet daemon, kwalletd5, on a session bus of the test's
// own (tests/support/kwallet_session.sh) where nothing but that daemon can be started on demand.
// No dialog is needed to get a wallet: each case starts the daemon as Plasma's login does, the
// PAM module handing it the wallet's key (already hashed: any 56 bytes) over a pipe, and the daemon
// opens, or first creates, the wallet with that key before it answers anyone. Every case has a
// home of its own (the wallet file, the daemon's settings in kwalletrc), also for the daemons the
// bus starts on demand. The dialogs a daemon shows go to Qt's offscreen platform, where nobody
// answers them, as when nobody is at the desk. The stand-in tst_keyring talks to is held beside
// the daemon here: the same calls in the same state get the same answers.
#include "keyring_calls.h"
#include "kwallet_stand_in.h"
#include "log_capture.h"
#include "platform/keyring.h"
#include "platform/kwallet_keyring.h"
#include "platform/secure_store.h"
#include "private_bus.h"
#include "wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;

namespace {

const QString kDaemon = QStringLiteral("org.kde.kwalletd5");
const QString kPath = QStringLiteral("/modules/kwalletd5");
const QString kInterface = QStringLiteral("org.kde.KWallet");
const QString kWallet = QStringLiteral("kdewallet");
// What the PAM module hands the daemon is the login password already hashed: 56 bytes.
const QByteArray kKey = QByteArray("velmora test wallet key ").leftJustified(56, '.');
const QByteArray kOtherKey = QByteArray(56, 'x');
// An application of the test's own that looks into the wallet, as the wallet manager does.
const QString kInspector = QStringLiteral("velmora-test-inspector");
// Logged by the daemon each time it puts up a dialog (unlock, access) for an application.
const QByteArray kDialogShown = "using kwallet without parent window!";

// `startsIt`: the bus may start the service for this call, when nobody owns its name.
QDBusMessage callOn(const QDBusConnection &bus, const QString &service, const QString &path,
                    const QString &interface, const QString &method, const QVariantList &arguments = {},
                    bool startsIt = true) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    message.setAutoStartService(startsIt);
    // With the event loop running meanwhile, so a service this thread serves can answer.
    return bus.call(message, QDBus::BlockWithGui, 20000);
}

QDBusMessage walletCall(const QString &method, const QVariantList &arguments = {}, bool startsIt = true) {
    return callOn(QDBusConnection::sessionBus(), kDaemon, kPath, kInterface, method, arguments, startsIt);
}

QVariant firstAnswer(const QDBusMessage &reply) {
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0) : QVariant();
}

bool daemonOnBus() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kDaemon).value();
}

// The process that owns the daemon's name, 0 when nobody does.
uint daemonProcess() {
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(kDaemon);
    return pid.isValid() ? pid.value() : 0;
}

// Asks whoever owns the daemon's name to quit, as the session's end does, and waits until that
// process is gone; a daemon with a dialog up quits too (the dialog goes unanswered).
bool quitDaemonOnBus() {
    const uint pid = daemonProcess();
    if (pid == 0)
        return true;
    callOn(QDBusConnection::sessionBus(), kDaemon, QStringLiteral("/MainApplication"),
           QStringLiteral("org.qtproject.Qt.QCoreApplication"), QStringLiteral("quit"), {}, false);
    return QTest::qWaitFor([pid] { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }, 20000);
}

// One person's wallet: a home of its own, the daemon's settings there (kwalletrc, when given), and
// the daemon as the login starts it. Daemons the bus starts on demand meanwhile use this home too.
class WalletHome {
public:
    explicit WalletHome(const QByteArray &kwalletrc = {}) {
        m_valid = m_root.isValid() && QDir().mkpath(configHome()) && QDir().mkpath(dataHome()) &&
                  QDir().mkpath(m_root.filePath(QStringLiteral("cache")));
        if (!kwalletrc.isEmpty())
            m_valid = m_valid && setSettings(kwalletrc);
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QMap<QString, QString> activation;
        const QProcessEnvironment own = environment();
        for (const QString &name : {QStringLiteral("HOME"), QStringLiteral("XDG_CONFIG_HOME"),
                                    QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_CACHE_HOME")})
            activation.insert(name, own.value(name));
        const QDBusMessage updated =
            callOn(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.DBus"),
                   QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                   QStringLiteral("UpdateActivationEnvironment"), {QVariant::fromValue(activation)});
        m_valid = m_valid && updated.type() == QDBusMessage::ReplyMessage;
    }
    ~WalletHome() {
        // What the daemon said, for a case that failed (it logs no entry's value).
        if (QTest::currentTestFailed() && !log().isEmpty())
            qInfo().noquote() << "kwalletd5's log:\n" + QString::fromUtf8(log());
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(10000);
        }
        quitDaemonOnBus();
    }
    WalletHome(const WalletHome &) = delete;
    WalletHome &operator=(const WalletHome &) = delete;

    bool isValid() const { return m_valid; }
    QString configHome() const { return m_root.filePath(QStringLiteral("config")); }
    QString dataHome() const { return m_root.filePath(QStringLiteral("data")); }
    QString walletFile() const { return dataHome() + QStringLiteral("/kwalletd/kdewallet.kwl"); }

    bool setSettings(const QByteArray &kwalletrc) {
        QFile file(configHome() + QStringLiteral("/kwalletrc"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(kwalletrc) == kwalletrc.size();
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_root.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    // Starts kwalletd5 the way kwallet-pam does at login: PAM_KWALLET5_LOGIN set, the hashed key
    // on a pipe, and a socket on which the daemon takes one connection carrying environment lines
    // (none here). True once the daemon answers on the bus; `opened` tells whether the key opened
    // the wallet (a new wallet is made with it).
    bool startDaemon(const QByteArray &key = kKey, bool *opened = nullptr) {
        if (daemonOnBus())
            return false;
        int hash[2];
        if (::pipe2(hash, O_CLOEXEC) != 0)
            return false;
        const bool keyWritten = ::write(hash[1], key.constData(), size_t(key.size())) == key.size();
        ::close(hash[1]);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(m_root.filePath(QStringLiteral("pam.socket")));
        QFile::remove(m_root.filePath(QStringLiteral("pam.socket")));
        qstrncpy(address.sun_path, socketPath.constData(), sizeof(address.sun_path));
        const auto *endpoint = reinterpret_cast<const sockaddr *>(&address);
        bool listening =
            listener >= 0 && ::bind(listener, endpoint, sizeof(address)) == 0 && ::listen(listener, 1) == 0;
        if (listening) {
            // The module's connection, closed at once: the daemon reads no environment from it.
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            listening = client >= 0 && ::connect(client, endpoint, sizeof(address)) == 0;
            if (client >= 0)
                ::close(client);
        }
        if (keyWritten && listening) {
            QProcessEnvironment environment = this->environment();
            environment.insert(QStringLiteral("PAM_KWALLET5_LOGIN"), QStringLiteral("1"));
            m_daemon.setProcessEnvironment(environment);
            m_daemon.setProcessChannelMode(QProcess::MergedChannels);
            m_daemon.setProgram(QStringLiteral("kwalletd5"));
            m_daemon.setArguments(
                {QStringLiteral("--pam-login"), QString::number(hash[0]), QString::number(listener)});
            const int hashEnd = hash[0];
            m_daemon.setChildProcessModifier([hashEnd, listener] {
                ::fcntl(hashEnd, F_SETFD, 0);
                ::fcntl(listener, F_SETFD, 0);
            });
            m_log.clear();
            m_daemon.start();
        }
        const bool started = keyWritten && listening && m_daemon.waitForStarted(10000);
        ::close(hash[0]);
        if (listener >= 0)
            ::close(listener);
        if (!started)
            return false;
        // Nothing may call the daemon's name before this daemon owns it: the bus would start
        // another one for that call. The wallet is opened before the daemon answers anything; its
        // interface is up once a call is answered.
        const uint self = uint(m_daemon.processId());
        QVariant open;
        const bool answered = QTest::qWaitFor(
            [&] {
                if (m_daemon.state() != QProcess::Running)
                    return true;
                if (daemonProcess() != self)
                    return false;
                open = firstAnswer(walletCall(QStringLiteral("isOpen"), {kWallet}, false));
                return open.isValid();
            },
            20000);
        if (opened)
            *opened = open.toBool();
        return answered && open.isValid() && daemonProcess() == self;
    }

    // The daemon started here quits as at the session's end, saving its wallets on the way.
    bool quitDaemon() {
        if (daemonProcess() != uint(m_daemon.processId()))
            return false;
        callOn(QDBusConnection::sessionBus(), kDaemon, QStringLiteral("/MainApplication"),
               QStringLiteral("org.qtproject.Qt.QCoreApplication"), QStringLiteral("quit"), {}, false);
        return m_daemon.waitForFinished(20000) && m_daemon.exitStatus() == QProcess::NormalExit;
    }
    // ...or goes without a word, as when it crashes or the machine loses power.
    bool killDaemon() {
        m_daemon.kill();
        return m_daemon.waitForFinished(20000);
    }
    qint64 daemonPid() const { return m_daemon.processId(); }

    // Waits until the daemon started here has written `line` to its log.
    bool waitForLog(const QByteArray &line) {
        return QTest::qWaitFor(
                   [&] {
                       m_log += m_daemon.readAll();
                       return m_log.contains(line) || m_daemon.state() != QProcess::Running;
                   },
                   20000) &&
               m_log.contains(line);
    }
    QByteArray log() {
        m_log += m_daemon.readAll();
        return m_log;
    }

private:
    QTemporaryDir m_root;
    QProcess m_daemon;
    QByteArray m_log;
    bool m_valid = false;
};

// The wallet seen from beside the keyring, through calls of the daemon's own interface under an
// application id of its own (or under the service's, as QtKeychain called them).
class WalletLook {
public:
    explicit WalletLook(const QString &appId = kInspector) : m_appId(appId) {
        const QString wallet = firstAnswer(walletCall(QStringLiteral("networkWallet"))).toString();
        m_handle = firstAnswer(walletCall(QStringLiteral("open"), {wallet, qlonglong(0), m_appId})).toInt();
    }
    ~WalletLook() {
        if (m_handle > 0)
            walletCall(QStringLiteral("close"), {m_handle, false, m_appId});
    }
    WalletLook(const WalletLook &) = delete;
    WalletLook &operator=(const WalletLook &) = delete;

    bool isOpen() const { return m_handle > 0; }
    QStringList folders() const {
        return firstAnswer(walletCall(QStringLiteral("folderList"), {m_handle, m_appId})).toStringList();
    }
    QStringList entries(const QString &folder) const {
        return firstAnswer(walletCall(QStringLiteral("entryList"), {m_handle, folder, m_appId}))
            .toStringList();
    }
    int entryType(const QString &folder, const QString &key) const {
        return firstAnswer(walletCall(QStringLiteral("entryType"), {m_handle, folder, key, m_appId})).toInt();
    }
    QString password(const QString &folder, const QString &key) const {
        return firstAnswer(walletCall(QStringLiteral("readPassword"), {m_handle, folder, key, m_appId}))
            .toString();
    }
    bool writePassword(const QString &folder, const QString &key, const QString &value) const {
        return firstAnswer(
                   walletCall(QStringLiteral("writePassword"), {m_handle, folder, key, value, m_appId}))
                   .toInt() == 0;
    }
    bool writeBytes(const QString &folder, const QString &key, const QByteArray &value) const {
        return firstAnswer(walletCall(QStringLiteral("writeEntry"), {m_handle, folder, key, value, m_appId}))
                   .toInt() == 0;
    }

private:
    QString m_appId;
    int m_handle = -1;
};

QStringList usersOfTheWallet() {
    return firstAnswer(walletCall(QStringLiteral("users"), {kWallet})).toStringList();
}

bool walletIsOpen() {
    return firstAnswer(walletCall(QStringLiteral("isOpen"), {kWallet})).toBool();
}

// KDE's own command-line client of the wallet (KWallet's library, application id kwallet-query).
QString kwalletQuery(const QProcessEnvironment &environment, const QStringList &arguments) {
    QProcess query;
    query.setProcessEnvironment(environment);
    query.start(QStringLiteral("kwallet-query"), arguments + QStringList{kWallet});
    query.waitForFinished(20000);
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

// The same state in the real daemon and in the stand-in, for comparing their answers: an
// application holding a session of the open wallet, a folder with a password entry, and a handle
// from before the wallet was closed and opened again.
struct ComparedState {
    static inline const QString app = QStringLiteral("velmora-test-app");
    static inline const QString folder = QStringLiteral("velmora-test-folder");
    int handle = 0;
    int oldHandle = 0;

    // `call` puts one call to the daemon compared; `openAgain` opens the wallet after it closed.
    template <typename Call> bool prepare(Call call, const std::function<bool()> &openAgain) {
        oldHandle = firstAnswer(call(QStringLiteral("open"), {kWallet, qlonglong(0), app})).toInt();
        if (oldHandle <= 0 || firstAnswer(call(QStringLiteral("close"), {kWallet, true})).toInt() != 0 ||
            !openAgain())
            return false;
        handle = firstAnswer(call(QStringLiteral("open"), {kWallet, qlonglong(0), app})).toInt();
        return handle > 0 && handle != oldHandle &&
               firstAnswer(call(QStringLiteral("writePassword"), {handle, folder, "there", "value", app}))
                       .toInt() == 0;
    }
    // The row's arguments with its placeholders filled in.
    QVariantList arguments(const QVariantList &pattern) const {
        QVariantList filled;
        for (const QVariant &argument : pattern) {
            if (argument == QVariant(QStringLiteral("<handle>")))
                filled << handle;
            else if (argument == QVariant(QStringLiteral("<old handle>")))
                filled << oldHandle;
            else if (argument == QVariant(QStringLiteral("<app>")))
                filled << app;
            else
                filled << argument;
        }
        return filled;
    }
};

std::unique_ptr<Keyring>
realWallet(std::chrono::milliseconds openTimeout = KWalletKeyring::defaultOpenTimeout) {
    return std::make_unique<KWalletKeyring>(QDBusConnection::sessionBus(), kDaemon, kPath, openTimeout);
}

enum class Ending { none, quits, killed };

} // namespace
Q_DECLARE_METATYPE(Ending)

class TestKeyringKwalletd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VELMORA_KWALLET_BUS"))
            QSKIP("needs a session bus of its own with kwalletd5 (tests/support/kwallet_session.sh)");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // Nobody answers for the daemon until a case starts one.
        QVERIFY(!daemonOnBus());
    }

    // Every daemon a case started, or made the bus start, is gone before the next case.
    void cleanup() { QVERIFY(quitDaemonOnBus()); }

    void tokensOutliveTheDaemon_data() {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("the same daemon") << Ending::none;
        QTest::newRow("the daemon quits, then starts again") << Ending::quits;
        QTest::newRow("the daemon is killed, then starts again") << Ending::killed;
    }

    // Tokens written are read back by a keyring of a later run, also from the wallet file by a
    // daemon started again (after it quit as at a logout, or died without a word right after the
    // calls); overwriting leaves one entry with the new value, and a removed token stays removed.
    void tokensOutliveTheDaemon() {
        QFETCH(Ending, ending);
        WalletHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.startDaemon());
        const QString service = uniqueService();
        const auto startAgain = [&] {
            if (ending == Ending::none)
                return true;
            const bool ended = ending == Ending::quits ? home.quitDaemon() : home.killDaemon();
            bool opened = false;
            return ended && home.startDaemon(kKey, &opened) && opened;
        };
        {
            KeychainSecureStore store(service, realWallet());
            awaitTask(store.write("access_token", "a-1"));
            awaitTask(store.write("refresh_token", "r-1"));
            QVERIFY(!store.isUsingMemory());
        }
        QVERIFY(startAgain());
        QVERIFY(QFile::exists(home.walletFile()));
        {
            KeychainSecureStore store(service, realWallet());
            QCOMPARE(awaitTask(store.read("access_token")), std::optional<QString>("a-1"));
            QCOMPARE(awaitTask(store.read("refresh_token")), std::optional<QString>("r-1"));
            awaitTask(store.write("access_token", "a-2"));
            awaitTask(store.remove("refresh_token"));
            QVERIFY(!store.isUsingMemory());
        }
        QVERIFY(startAgain());
        KeychainSecureStore store(service, realWallet());
        QCOMPARE(awaitTask(store.read("access_token")), std::optional<QString>("a-2"));
        QCOMPARE(awaitTask(store.read("refresh_token")), std::nullopt);
        QVERIFY(!awaitTask(store.contains("refresh_token")));
        WalletLook look;
        QVERIFY(look.isOpen());
        QCOMPARE(look.entries(service), QStringList{"access_token"});
        QCOMPARE(look.password(service, "access_token"), QStringLiteral("a-2"));
        QVERIFY2(!home.log().contains("a-2"), "the daemon's log shows a token");
    }

    void entriesAreNamedAsQtKeychainNamedThem_data() {
        QTest::addColumn<bool>("asBytes");
        QTest::newRow("a password entry (QtKeychain's text)") << false;
        QTest::newRow("an entry of bytes (QtKeychain's binary data)") << true;
    }

    // QtKeychain kept a token in the network wallet, in a folder named after the service, under
    // the service's own application id: such an entry is read, and what is written now is found
    // the same way by KDE's own client. The application id is the one a person allowed before:
    // with the daemon asking before each application's first access, only the ids allowed in its
    // settings get in without a dialog.
    void entriesAreNamedAsQtKeychainNamedThem() {
        QFETCH(bool, asBytes);
        const QString service = uniqueService();
        WalletHome home(QByteArray("[Wallet]\nPrompt on Open=true\n\n[Auto Allow]\nkdewallet=") +
                        service.toUtf8() + ",kwallet-query," + kInspector.toUtf8() + "\n");
        QVERIFY(home.isValid());
        QVERIFY(home.startDaemon());
        {
            WalletLook earlier(service);
            QVERIFY(earlier.isOpen());
            QVERIFY(asBytes ? earlier.writeBytes(service, "access_token", "from-earlier")
                            : earlier.writePassword(service, "access_token", "from-earlier"));
        }
        // A bound the access dialog would run into, had the keyring asked under another id.
        KWalletKeyring keyring(QDBusConnection::sessionBus(), kDaemon, kPath, std::chrono::seconds(3));
        const KeyringOutcome earlier = awaitTask(keyring.read(service, "access_token"));
        QCOMPARE(earlier.kind, KeyringOutcome::Kind::ok);
        QCOMPARE(earlier.text, QStringLiteral("from-earlier"));

        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.tökén.") + QString(2048, QLatin1Char('x'));
        QCOMPARE(awaitTask(keyring.write(service, "access_token", token)).kind, KeyringOutcome::Kind::ok);
        QCOMPARE(awaitTask(keyring.write(service, "refresh_token", "r-now")).kind, KeyringOutcome::Kind::ok);
        QVERIFY2(!home.log().contains(kDialogShown), home.log().constData());

        QCOMPARE(firstAnswer(walletCall(QStringLiteral("networkWallet"))).toString(), kWallet);
        WalletLook look;
        QVERIFY(look.isOpen());
        QVERIFY(look.folders().contains(service));
        QCOMPARE(look.entryType(service, "access_token"), 1); // a password entry, whatever it was before
        QCOMPARE(look.entryType(service, "refresh_token"), 1);
        QCOMPARE(look.password(service, "access_token"), token);
        QCOMPARE(kwalletQuery(home.environment(), {"-f", service, "-r", "refresh_token"}),
                 QStringLiteral("r-now"));
        QStringList listed = kwalletQuery(home.environment(), {"-f", service, "-l"}).split('\n');
        listed.sort();
        QCOMPARE(listed, QStringList({"access_token", "refresh_token"}));
    }

    void noSessionOfOursOutlivesACall_data() { addKeyringCallRows(); }

    // Each call gives back the session its open took: the daemon lists no application of ours
    // once the call is done, as the wallet manager shows it, and does not hold the wallet for us.
    void noSessionOfOursOutlivesACall() {
        QFETCH(QString, call);
        WalletHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.startDaemon());
        const QString service = uniqueService();
        {
            WalletLook earlier(service);
            QVERIFY(earlier.writePassword(service, "access_token", "t-1"));
        }
        QCOMPARE(usersOfTheWallet(), QStringList());
        KWalletKeyring keyring(QDBusConnection::sessionBus(), kDaemon, kPath);
        const KeyringOutcome outcome = callKeyring(keyring, call, service);
        QVERIFY2(outcome.kind != KeyringOutcome::Kind::failed, qPrintable(outcome.error));
        QCOMPARE(usersOfTheWallet(), QStringList());
        QVERIFY(walletIsOpen());
    }

    // A person who has the wallet closed once the last application stops using it finds it closed
    // after the keyring's call: the keyring does not keep it open for the rest of its run.
    void theWalletClosesWhenTheKeyringIsDoneIfAskedTo() {
        WalletHome home("[Wallet]\nLeave Open=false\n");
        QVERIFY(home.isValid());
        QVERIFY(home.startDaemon());
        const QString service = uniqueService();
        KWalletKeyring keyring(QDBusConnection::sessionBus(), kDaemon, kPath);
        QCOMPARE(awaitTask(keyring.write(service, "access_token", "t-1")).kind, KeyringOutcome::Kind::ok);
        QVERIFY(!walletIsOpen());
        // Closed, and saved on the way.
        QVERIFY(home.killDaemon());
        bool opened = false;
        QVERIFY(home.startDaemon(kKey, &opened));
        QVERIFY(opened);
        QCOMPARE(awaitTask(keyring.read(service, "access_token")).text, QStringLiteral("t-1"));
    }

    void aWalletTurnedOffIsNoWallet_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("the daemon's defaults") << QByteArray() << true;
        QTest::newRow("turned off in the system settings")
            << QByteArray("[Wallet]\nEnabled=false\n") << false;
    }

    // In a Plasma session the wallet is the keyring while it is turned on. Turned off, the daemon
    // the bus starts takes its name and quits without answering anyone, so nothing could be kept
    // in it: the session's Secret Service is chosen instead, as where there is no wallet.
    void aWalletTurnedOffIsNoWallet() {
        QFETCH(QByteArray, settings);
        QFETCH(bool, enabled);
        WalletHome home(settings);
        QVERIFY(home.isValid());
        QProcessEnvironment environment = home.environment();
        environment.insert("XDG_CURRENT_DESKTOP", "KDE");
        environment.insert("KDE_SESSION_VERSION", "5");
        // A system settings folder without a kwalletrc, whatever this machine has in /etc/xdg.
        environment.insert("XDG_CONFIG_DIRS", home.dataHome());
        const auto keyring = Keyring::forDesktop(environment, QDBusConnection::sessionBus());
        QCOMPARE(keyring->busName(), enabled ? kDaemon : QStringLiteral("org.freedesktop.secrets"));

        // What the daemon the bus starts says for itself.
        const QDBusMessage asked = walletCall(QStringLiteral("isEnabled"));
        if (enabled) {
            QCOMPARE(firstAnswer(asked), QVariant(true));
        } else {
            QCOMPARE(asked.type(), QDBusMessage::ErrorMessage);
            QCOMPARE(asked.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
            QVERIFY(QTest::qWaitFor([] { return !daemonOnBus(); }, 10000));
        }
    }

    void theStandInAnswersAsTheDaemon_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        const QString stranger = QStringLiteral("velmora-test-stranger");
        const QString folder = ComparedState::folder;
        const QString elsewhere = QStringLiteral("velmora-test-no-folder");
        QTest::newRow("isEnabled") << "isEnabled" << QVariantList();
        QTest::newRow("networkWallet") << "networkWallet" << QVariantList();
        QTest::newRow("isOpen, our handle") << "isOpen" << QVariantList{"<handle>"};
        QTest::newRow("isOpen, an old handle") << "isOpen" << QVariantList{"<old handle>"};
        QTest::newRow("users") << "users" << QVariantList{kWallet};
        QTest::newRow("entryType, a password")
            << "entryType" << QVariantList{"<handle>", folder, "there", "<app>"};
        QTest::newRow("entryType, a key not there")
            << "entryType" << QVariantList{"<handle>", folder, "absent", "<app>"};
        QTest::newRow("entryType, a folder not there")
            << "entryType" << QVariantList{"<handle>", elsewhere, "there", "<app>"};
        QTest::newRow("entryType, an old handle")
            << "entryType" << QVariantList{"<old handle>", folder, "there", "<app>"};
        QTest::newRow("entryType, an application without a session")
            << "entryType" << QVariantList{"<handle>", folder, "there", stranger};
        QTest::newRow("readPassword, a password")
            << "readPassword" << QVariantList{"<handle>", folder, "there", "<app>"};
        QTest::newRow("readPassword, a key not there")
            << "readPassword" << QVariantList{"<handle>", folder, "absent", "<app>"};
        QTest::newRow("readPassword, an old handle")
            << "readPassword" << QVariantList{"<old handle>", folder, "there", "<app>"};
        QTest::newRow("hasEntry, a password")
            << "hasEntry" << QVariantList{"<handle>", folder, "there", "<app>"};
        QTest::newRow("hasEntry, an old handle")
            << "hasEntry" << QVariantList{"<old handle>", folder, "there", "<app>"};
        QTest::newRow("writePassword")
            << "writePassword" << QVariantList{"<handle>", folder, "new", "v-2", "<app>"};
        QTest::newRow("writePassword, an old handle")
            << "writePassword" << QVariantList{"<old handle>", folder, "new", "v-2", "<app>"};
        QTest::newRow("removeEntry, a password")
            << "removeEntry" << QVariantList{"<handle>", folder, "there", "<app>"};
        QTest::newRow("removeEntry, a key its folder lacks")
            << "removeEntry" << QVariantList{"<handle>", folder, "absent", "<app>"};
        QTest::newRow("removeEntry, a folder not there")
            << "removeEntry" << QVariantList{"<handle>", elsewhere, "there", "<app>"};
        QTest::newRow("removeEntry, an old handle")
            << "removeEntry" << QVariantList{"<old handle>", folder, "there", "<app>"};
        QTest::newRow("close, our handle") << "close" << QVariantList{"<handle>", false, "<app>"};
        QTest::newRow("close, an old handle") << "close" << QVariantList{"<old handle>", false, "<app>"};
        QTest::newRow("close, an application without a session")
            << "close" << QVariantList{"<handle>", false, stranger};
    }

    // The stand-in tst_keyring uses answers the calls a keyring client makes as kwalletd5 does:
    // the same call, in the same state, gets the same answer from both.
    void theStandInAnswersAsTheDaemon() {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        WalletHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.startDaemon());
        ComparedState real;
        const auto callReal = [](const QString &name, const QVariantList &values) {
            return walletCall(name, values);
        };
        // Opened again as the PAM module opens it (pamOpen answers nothing; a later answer says
        // it was handled).
        QVERIFY(real.prepare(callReal, [] {
            QDBusMessage pamOpen = QDBusMessage::createMethodCall(kDaemon, kPath, kInterface, "pamOpen");
            pamOpen.setArguments({kWallet, kKey, 0});
            return QDBusConnection::sessionBus().send(pamOpen) && walletIsOpen();
        }));

        PrivateBus bus;
        QVERIFY(bus.isConnected());
        WalletStandInOnBus standIn(QStringLiteral("5"), bus.connection());
        QVERIFY(standIn.registered);
        PrivateBus::Client client(bus);
        ComparedState imitated;
        const auto callStandIn = [&](const QString &name, const QVariantList &values) {
            return callOn(client.connection(), standIn.name(), standIn.path(), kInterface, name, values);
        };
        QVERIFY(imitated.prepare(callStandIn, [] { return true; }));

        const QDBusMessage expected = callReal(method, real.arguments(arguments));
        const QDBusMessage answered = callStandIn(method, imitated.arguments(arguments));
        QCOMPARE(expected.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(answered.type(), expected.type());
        QCOMPARE(answered.signature(), expected.signature());
        QCOMPARE(answered.arguments(), expected.arguments());
    }

    void aShutWalletIsNoAnswerNotNoTokens_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("closed while the session goes on (wallet manager, screen locker)") << "closed";
        QTest::newRow("the login's key does not open it") << "other key";
        QTest::newRow("the application is denied in the settings") << "denied";
    }

    // A wallet that stays shut (locked behind an unlock dialog nobody answers, or refused to this
    // application) fails every call for now: nothing reads as "no tokens", nothing is removed or
    // moved to memory, and once the wallet opens again the tokens are there as they were.
    void aShutWalletIsNoAnswerNotNoTokens() {
        QFETCH(QString, how);
        WalletHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.startDaemon());
        const QString service = uniqueService();
        {
            KeychainSecureStore store(service, realWallet());
            awaitTask(store.write("access_token", "a-secret-1"));
            awaitTask(store.write("refresh_token", "r-secret-1"));
        }
        if (how == "closed") {
            QCOMPARE(firstAnswer(walletCall(QStringLiteral("close"), {kWallet, true})).toInt(), 0);
        } else if (how == "other key") {
            QVERIFY(home.quitDaemon());
            bool opened = true;
            QVERIFY(home.startDaemon(kOtherKey, &opened));
            QVERIFY(!opened);
        } else {
            QVERIFY(home.quitDaemon());
            QVERIFY(home.setSettings("[Auto Deny]\nkdewallet=" + service.toUtf8() + "\n"));
            QVERIFY(home.startDaemon());
        }
        QVERIFY(how == "denied" || !walletIsOpen());

        LogCapture log;
        // The unlock dialog stays up for the person; the keyring stops waiting for it at its bound.
        KWalletKeyring keyring(QDBusConnection::sessionBus(), kDaemon, kPath, std::chrono::seconds(1));
        const KeyringOutcome read = awaitTask(keyring.read(service, "access_token"));
        QCOMPARE(read.kind, KeyringOutcome::Kind::failed);
        QVERIFY(read.text.isEmpty());
        QVERIFY(!read.error.isEmpty());
        QCOMPARE(awaitTask(keyring.write(service, "access_token", "a-secret-2")).kind,
                 KeyringOutcome::Kind::failed);
        QCOMPARE(awaitTask(keyring.remove(service, "refresh_token")).kind, KeyringOutcome::Kind::failed);
        if (how != "denied")
            QVERIFY(home.waitForLog(kDialogShown));

        KeychainSecureStore store(service, realWallet(std::chrono::seconds(1)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(store.read("access_token")));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(store.remove("refresh_token")));
        QVERIFY(!store.isUsingMemory());
        for (const char *token : {"a-secret-1", "r-secret-1", "a-secret-2"})
            QVERIFY2(!log.all().contains(token) && !home.log().contains(token), "a token was logged");

        // Open again (the daemon ends with its dialog unanswered; the login's own key, no denial).
        QVERIFY(home.quitDaemon());
        QVERIFY(home.setSettings({}));
        bool opened = false;
        QVERIFY(home.startDaemon(kKey, &opened));
        QVERIFY(opened);
        KeychainSecureStore later(service, realWallet());
        QCOMPARE(awaitTask(later.read("access_token")), std::optional<QString>("a-secret-1"));
        QCOMPARE(awaitTask(later.read("refresh_token")), std::optional<QString>("r-secret-1"));
    }

    // The daemon quits (the session ends) while the keyring waits at its unlock dialog: the call
    // fails then, not at the end of its bound.
    void aDaemonQuittingUnderAnOpenEndsTheCall() {
        WalletHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.startDaemon());
        const QString service = uniqueService();
        KWalletKeyring keyring(QDBusConnection::sessionBus(), kDaemon, kPath);
        QCOMPARE(awaitTask(keyring.write(service, "access_token", "t-1")).kind, KeyringOutcome::Kind::ok);
        QCOMPARE(firstAnswer(walletCall(QStringLiteral("close"), {kWallet, true})).toInt(), 0);

        QCoro::Task<KeyringOutcome> read = keyring.read(service, "access_token");
        QVERIFY(home.waitForLog(kDialogShown));
        QVERIFY(home.quitDaemon());
        const KeyringOutcome outcome = awaitTask(std::move(read));
        QCOMPARE(outcome.kind, KeyringOutcome::Kind::failed);
        QVERIFY(outcome.text.isEmpty());
    }

    // The daemon is gone (it crashed, or quit) and the bus starts it again on demand, as a Plasma
    // session's bus does: the new daemon has the wallet locked and asks for its password, which
    // nobody gives. The call fails for now; the wallet is still the desktop's keyring, so the
    // session is not moved to memory, and the tokens are there once the wallet opens again.
    void aDaemonStartedAgainByTheBusIsNoAnswerNotNoTokens() {
        WalletHome home;
        QVERIFY(home.isValid());
        QVERIFY(home.startDaemon());
        const QString service = uniqueService();
        {
            KeychainSecureStore store(service, realWallet());
            awaitTask(store.write("access_token", "a-1"));
        }
        QVERIFY(home.quitDaemon());
        QVERIFY(!daemonOnBus());

        KeychainSecureStore store(service, realWallet(std::chrono::seconds(1)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(store.read("access_token")));
        QVERIFY(!store.isUsingMemory());
        const uint started = daemonProcess();
        QVERIFY2(started != 0 && started != uint(home.daemonPid()), "the bus did not start the daemon");
        QVERIFY(!walletIsOpen());

        QVERIFY(quitDaemonOnBus());
        QVERIFY(home.startDaemon());
        QCOMPARE(awaitTask(store.read("access_token")), std::optional<QString>("a-1"));
    }
};

QTEST_GUILESS_MAIN(TestKeyringKwalletd)
#include "tst_keyring_kwalletd.moc"
