#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The built velmora-server program over one data folder, as a separate process on loopback.
// The first start over a fresh folder creates the demo account; its password, printed once, is
// kept here (and never printed again).
class ServerProcess {
public:
    explicit ServerProcess(QString dataDir);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the server on `port` (0: a free one) and waits for its start-up line. An empty
    // answer means it is up; otherwise the answer says what went wrong.
    QString start(quint16 port = 0);
    // Ends the process at once (SIGKILL), as a crash or a pulled cable would.
    void kill();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Runs a sub-command over the same data folder ("set-user", "demo", ...); empty when it
    // succeeded, else its output.
    QString runCommand(const QStringList &arguments);

    quint16 port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString dataDir() const { return m_dataDir; }
    QString demoPassword() const { return m_demoPassword; }

private:
    void readLines();

    QString m_dataDir;
    QProcess m_process;
    QByteArray m_pending;
    quint16 m_port = 0;
    bool m_listening = false;
    QString m_demoPassword;
};
