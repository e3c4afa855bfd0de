#include "platform/error_reporter.h"

#include "shared/private_files.h"

#include "build_info.h"
#include "platform/app_settings.h"
#include "shared/logging.h"
#include "shared/stack_trace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>

#include <nlohmann/json.hpp>

#include <cxxabi.h>

#include <atomic>
#include <typeinfo>

namespace velmora {
namespace {
using json = nlohmann::ordered_json;

std::atomic<ErrorReporter *> hookTarget{nullptr};
std::atomic<ErrorReporter *> guardTarget{nullptr};
QtMessageHandler previousHandler = nullptr;
thread_local bool insideHook = false;

std::string toStd(const QString &s) {
    return s.toStdString();
}

QString demangle(const char *name) {
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = QString::fromLatin1(status == 0 && readable ? readable : name);
    std::free(readable);
    return result;
}

json framesOf(const QString &stackTrace) {
    // Sentry wants the outermost frame first.
    json frames = json::array();
    const QStringList lines = stackTrace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        frames.push_back({{"function", toStd(*it)}});
    return frames;
}
} // namespace

ReporterDsn ReporterDsn::parse(const QString &dsn) {
    ReporterDsn result;
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty())
        return result;
    if (!AppSettings::isAllowedServerUrl(url))
        return result;
    QString path = url.path();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    if (slash < 0 || project.isEmpty())
        return result;
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    result.envelopeUrl = endpoint;
    result.publicKey = url.userName();
    result.projectId = project;
    return result;
}

ErrorReporter::ErrorReporter(QObject *parent) : QObject(parent) {}

ErrorReporter::~ErrorReporter() {
    ErrorReporter *self = this;
    hookTarget.compare_exchange_strong(self, nullptr);
    self = this;
    guardTarget.compare_exchange_strong(self, nullptr);
}

ErrorReporter *ErrorReporter::guarding() {
    return guardTarget.load();
}

void ErrorReporter::init(const ErrorReporterOptions &options) {
    m_options = options;
    if (m_options.release.isEmpty())
        m_options.release = QStringLiteral("velmora-desktop@%1+%2")
                                .arg(QLatin1String(build::version), QLatin1String(build::buildNumber));
    m_dsn = ReporterDsn::parse(options.dsn);
    if (!options.dsn.trimmed().isEmpty() && !m_dsn.isValid())
        qCWarning(lcErrorReporter)
            << "error-reporting DSN is not usable (it must be an https URL with a key and a "
               "project); reports go to the log only";
}

QString ErrorReporter::outboxDirectory() const {
    if (!m_outboxDirectory.isEmpty())
        return m_outboxDirectory;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/reports");
}

std::pair<QString, QString> ErrorReporter::describe(std::exception_ptr error) {
    if (!error)
        return {QStringLiteral("Error"), QStringLiteral("unknown error")};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return {demangle(typeid(e).name()), QString::fromUtf8(e.what())};
    } catch (...) {
        const std::type_info *type = abi::__cxa_current_exception_type();
        return {type ? demangle(type->name()) : QStringLiteral("Error"),
                QStringLiteral("non-standard exception")};
    }
}

QByteArray ErrorReporter::buildEnvelope(const QString &type, const QString &message,
                                        const QString &stackTrace, const QString &level) const {
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    const std::string now = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    json event = {
        {"event_id", toStd(eventId)},
        {"timestamp", now},
        {"platform", "native"},
        {"level", toStd(level)},
        {"logger", "velmora"},
        {"release", toStd(m_options.release)},
        {"environment", toStd(m_options.environment)},
        {"contexts",
         {{"os", {{"name", toStd(QSysInfo::productType())}, {"version", toStd(QSysInfo::productVersion())}}},
          {"trace", {{"sample_rate", m_options.tracesSampleRate}}}}},
        {"exception",
         {{"values", json::array({{{"type", toStd(type)},
                                   {"value", toStd(message)},
                                   {"stacktrace", {{"frames", framesOf(stackTrace)}}}}})}}},
    };
    const std::string payload = event.dump();
    json header = {{"event_id", toStd(eventId)}, {"sent_at", now}};
    if (m_dsn.isValid())
        header["dsn"] = toStd(m_options.dsn.trimmed());
    const json itemHeader = {
        {"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return QByteArray::fromStdString(header.dump() + "\n" + itemHeader.dump() + "\n" + payload + "\n");
}

QCoro::Task<> ErrorReporter::captureException(const QString &type, const QString &message,
                                              const QString &stackTrace) {
    if (!m_dsn.isValid()) {
        qCInfo(lcErrorReporter).noquote() << "error report (log only): " + type + ": " + message;
        co_return;
    }
    const QByteArray envelope = buildEnvelope(type, message, stackTrace, QStringLiteral("error"));
    co_await post(envelope);
}

QCoro::Task<> ErrorReporter::captureException(std::exception_ptr error, const QString &stackTrace) {
    const auto [type, message] = describe(error);
    co_await captureException(type, message, stackTrace);
}

QCoro::Task<bool> ErrorReporter::post(QByteArray envelope) {
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_dsn.envelopeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth",
                         QStringLiteral("Sentry sentry_version=7, sentry_client=velmora-desktop/%1, "
                                        "sentry_key=%2")
                             .arg(QLatin1String(build::version), m_dsn.publicKey)
                             .toUtf8());
    request.setTransferTimeout(10000);
    QPointer<ErrorReporter> self(this);
    QNetworkReply *reply = m_network->post(request, envelope);
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    if (!self)
        co_return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        qCWarning(lcErrorReporter).noquote() << "error report not sent: " + reply->errorString();
        co_return false;
    }
    if (status < 200 || status >= 300) {
        qCWarning(lcErrorReporter).noquote()
            << QStringLiteral("error report refused with HTTP %1").arg(status);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> ErrorReporter::runGuarded(std::function<QCoro::Task<>()> runner) {
    guardTarget.store(this);
    std::exception_ptr error;
    try {
        co_await runner();
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    const auto [type, message] = describe(error);
    qCWarning(lcErrorReporter).noquote() << "unhandled error: " + type + ": " + message;
    co_await captureException(error, currentStackTrace());
}

void ErrorReporter::writeToOutbox(const QByteArray &envelope) const {
    const QString dir = outboxDirectory();
    if (!makePrivateFolder(dir))
        return;
    QSaveFile file(dir + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128) +
                   QStringLiteral(".envelope"));
    if (file.open(QIODevice::WriteOnly)) {
        // A report holds the user's machine and what went wrong: for the user alone.
        file.setPermissions(ownerOnlyFile);
        file.write(envelope);
        file.commit();
    }
}

QCoro::Task<> ErrorReporter::flushOutbox() {
    QDir dir(outboxDirectory());
    const QStringList names = dir.entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name);
    // Reports an older build wrote with the default mode are kept to the user from now on.
    if (dir.exists()) {
        makePrivateFolder(dir.path());
        for (const QString &name : names)
            keepPrivate(dir.filePath(name));
    }
    if (!m_dsn.isValid())
        co_return;
    QPointer<ErrorReporter> self(this);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray envelope = file.readAll();
        file.close();
        const bool sent = co_await post(envelope);
        if (!self)
            co_return;
        if (!sent)
            break; // try the rest at the next start
        file.remove();
    }
}

void ErrorReporter::installMessageHook() {
    ErrorReporter *expected = nullptr;
    if (!hookTarget.compare_exchange_strong(expected, this))
        return; // already chained; a second chain would report everything twice
    previousHandler = qInstallMessageHandler(&ErrorReporter::messageHook);
}

void ErrorReporter::messageHook(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    ErrorReporter *reporter = hookTarget.load();
    if (reporter && !insideHook && (type == QtCriticalMsg || type == QtFatalMsg)) {
        insideHook = true;
        const QString category = QString::fromLatin1(context.category ? context.category : "default");
        const QString kind = type == QtFatalMsg ? QStringLiteral("QtFatal") : QStringLiteral("QtCritical");
        const QString text =
            category == QLatin1String("default") ? message : category + QStringLiteral(": ") + message;
        const QString trace = currentStackTrace(1);
        if (type == QtFatalMsg) {
            // The process ends when the handler returns: keep the report for the next start.
            if (reporter->isSending())
                reporter->writeToOutbox(reporter->buildEnvelope(kind, text, trace, QStringLiteral("fatal")));
        } else {
            QMetaObject::invokeMethod(
                reporter,
                [reporter, kind, text, trace] {
                    // The hook does not wait for the report.
                    auto task = reporter->captureException(kind, text, trace);
                    Q_UNUSED(task);
                },
                Qt::QueuedConnection);
        }
        insideHook = false;
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

} // namespace velmora
