// The Secret Service client against a real GNOME Keyring whose login collection is locked, in a
// test session of its own (locking it there would hold up every other suite). The keyring asks for
// the password through GNOME's own prompter, whose dialogs nobody answers here, as when nobody is
// at the desk.
#include "platform/keyring.h"
#include "platform/secret_service_keyring.h"
#include "secret_tool.h"
#include "wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QUuid>

using namespace velmora;

namespace {

const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kSession = QStringLiteral("/org/freedesktop/secrets/collection/session");

// Counts the dialogs the keyring asks its system prompter for, by listening on the bus.
class PromptCounter {
public:
    PromptCounter() {
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.gnome.keyring.internal.Prompter',"
                                        "member='BeginPrompting'")});
        // Listening once it has printed its own first message (the bus's greeting).
        listening = m_monitor.waitForStarted(10000) && m_monitor.waitForReadyRead(10000);
    }
    ~PromptCounter() {
        m_monitor.kill();
        m_monitor.waitForFinished(5000);
    }
    int dialogs() {
        m_heard += m_monitor.readAllStandardOutput();
        return int(m_heard.count("member=BeginPrompting"));
    }

    bool listening = false;

private:
    QProcess m_monitor;
    QByteArray m_heard;
};

QDBusMessage callService(const QString &method, const QVariantList &arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

bool setDefaultCollection(const QString &path) {
    const QDBusMessage reply = callService(
        QStringLiteral("SetAlias"), {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(path))});
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning().noquote() << "SetAlias:" << reply.errorName() << reply.errorMessage();
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestKeyringPrompt : public QObject {
    Q_OBJECT

    QProcess m_prompter;
    const QString m_service = "velmora-test-" + QUuid::createUuid().toString(QUuid::Id128);

private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs the test session's bus and keyring (scripts/test-session)");
        // GNOME's own prompter, showing its dialogs on the test session's display, where nobody
        // answers them.
        m_prompter.start(QStringLiteral("/usr/libexec/gcr-prompter"), QStringList());
        QVERIFY2(m_prompter.waitForStarted(10000), "gcr-prompter is missing: run scripts/deps");
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QStringLiteral("org.gnome.keyring.SystemPrompter")),
                                 10000);
        // The account's current token in the session collection, an older copy in the login
        // collection, and a second account only there; then the login collection is locked.
        const QStringList account{"user", "refresh_token", "server", m_service, "type", "plaintext"};
        const QStringList other{"user", "access_token", "server", m_service, "type", "plaintext"};
        secretTool(QStringList{"store", "--label=current", "--collection=" + kSession} + account, "current");
        secretTool(QStringList{"store", "--label=older", "--collection=" + kLogin} + account, "older");
        secretTool(QStringList{"store", "--label=other", "--collection=" + kLogin} + other, "only-in-login");
        QCOMPARE(secretTool(QStringList{"search", "--all"} + account).count(QStringLiteral("secret = ")), 2);
        QCOMPARE(callService(QStringLiteral("Lock"),
                             {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLogin)})})
                     .type(),
                 QDBusMessage::ReplyMessage);
    }

    // The keyring is still there (it is not ended by a prompt left up) and its default is back.
    void cleanup() { QVERIFY(setDefaultCollection(kLogin)); }

    void cleanupTestCase() {
        m_prompter.kill();
        m_prompter.waitForFinished(5000);
    }

    // With the default collection unlocked, its entry is read and the locked copy elsewhere
    // raises no prompt (a prompt here would never be answered, and the read would fail).
    void aLockedCopyRaisesNoPromptBesideTheDefaultOne() {
        QVERIFY(setDefaultCollection(kSession));
        PromptCounter prompts;
        QVERIFY(prompts.listening);
        SecretServiceKeyring keyring(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.secrets"),
                                     std::chrono::seconds(1));
        const KeyringOutcome read = awaitTask(keyring.read(m_service, "refresh_token"));
        QCOMPARE(read.kind, KeyringOutcome::Kind::ok);
        QCOMPARE(read.text, QStringLiteral("current"));
        QCOMPARE(prompts.dialogs(), 0);
    }

    // An entry that only a locked collection holds needs the dialog; nobody answers it, and the
    // read ends at the bound with the reason. The dialog stays up for the person (the keyring
    // with it), and a second read meanwhile fails at once instead of queueing another dialog.
    void aPromptNobodyAnswersEndsAtItsBound() {
        PromptCounter prompts;
        QVERIFY(prompts.listening);
        SecretServiceKeyring keyring(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.secrets"),
                                     std::chrono::seconds(1));
        QElapsedTimer elapsed;
        elapsed.start();
        const KeyringOutcome read = awaitTask(keyring.read(m_service, "access_token"));
        qInfo() << "the unanswered prompt ended the read after" << elapsed.elapsed() << "ms";
        QCOMPARE(read.kind, KeyringOutcome::Kind::failed);
        QCOMPARE(read.error, QStringLiteral("the keyring's prompt was not answered within 1 s"));
        QVERIFY(read.text.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(prompts.dialogs(), 1, 5000);

        const KeyringOutcome again = awaitTask(keyring.read(m_service, "access_token"));
        QCOMPARE(again.kind, KeyringOutcome::Kind::failed);
        QCOMPARE(again.error, QStringLiteral("the keyring's prompt is still waiting for an answer"));
        QCOMPARE(prompts.dialogs(), 1);
        QCOMPARE(m_prompter.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestKeyringPrompt)
#include "tst_keyring_prompt.moc"
