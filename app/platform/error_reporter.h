#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

#include "velmora_app_export.h"

namespace velmora {

struct ErrorReporterOptions {
    QString dsn;                   // empty: reports go to the log only
    double tracesSampleRate = 1.0; // kept for the envelope's trace context
    QString environment = QStringLiteral("production");
    QString release;
};

// The parts of a DSN ("https://<key>@<host>/<project>") that sending needs.
struct VELMORA_APP_EXPORT ReporterDsn {
    QUrl envelopeUrl;
    QString publicKey;
    QString projectId;

    // Empty envelopeUrl when the DSN cannot be used: not a DSN, no key or project, or a
    // plain-http host that is not this machine.
    static ReporterDsn parse(const QString &dsn);
    bool isValid() const { return envelopeUrl.isValid() && !envelopeUrl.isEmpty(); }
};

// A minimal client of the public Sentry envelope protocol. Reports are sent one by one as they
// come; a report that cannot be delivered is logged and dropped, except those of a fatal message,
// which are written to disk (the process is about to end) and sent at the next start.
class VELMORA_APP_EXPORT ErrorReporter : public QObject {
    Q_OBJECT
public:
    explicit ErrorReporter(QObject *parent = nullptr);
    ~ErrorReporter() override;

    void init(const ErrorReporterOptions &options);
    const ErrorReporterOptions &options() const { return m_options; }
    bool isSending() const { return m_dsn.isValid(); }

    // Completes once the report has been handed over (or logged, without a DSN). Never throws.
    QCoro::Task<> captureException(const QString &type, const QString &message, const QString &stackTrace);
    QCoro::Task<> captureException(std::exception_ptr error, const QString &stackTrace);

    // Runs the application's start inside a guard: whatever escapes it is reported, not thrown.
    // From then on this is the process's guard: errors that escape work nobody waits for
    // (spawn) or an event handler are reported here, for the rest of the run.
    QCoro::Task<> runGuarded(std::function<QCoro::Task<>()> runner);

    // The reporter whose guard the application runs in; null before one runs, and such errors are
    // then only logged. Only for the process-wide hooks no caller can hand a reporter to.
    static ErrorReporter *guarding();

    // Chains Qt's message handler: critical and fatal messages are reported first, then passed on
    // to the handler that was installed before.
    void installMessageHook();

    // Where reports of fatal messages wait for the next start.
    QString outboxDirectory() const;
    void setOutboxDirectory(const QString &directory) { m_outboxDirectory = directory; }

    // Sends and deletes what a previous run left in the outbox.
    QCoro::Task<> flushOutbox();

    // Type name and text of an exception, for logs and reports.
    static std::pair<QString, QString> describe(std::exception_ptr error);

private:
    QByteArray buildEnvelope(const QString &type, const QString &message, const QString &stackTrace,
                             const QString &level) const;
    QCoro::Task<bool> post(QByteArray envelope);
    void writeToOutbox(const QByteArray &envelope) const;
    static void messageHook(QtMsgType type, const QMessageLogContext &context, const QString &message);

    ErrorReporterOptions m_options;
    ReporterDsn m_dsn;
    QString m_outboxDirectory;
    QNetworkAccessManager *m_network = nullptr;
};

} // namespace velmora
