#include "platform/desktop_portal.h"

#include "shared/private_files.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <atomic>
#include <utility>

namespace velmora {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

} // namespace

namespace desktop_portal {

QString service() {
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

QString path() {
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

QString requestPath(const QDBusConnection &bus, const QString &token) {
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString nextToken() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("velmora%1_%2").arg(++counter).arg(QRandomGenerator::global()->generate());
}

} // namespace desktop_portal

PortalCall::PortalCall(QDBusConnection bus, QString service, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service)) {}

PortalCall::~PortalCall() {
    stopListening();
}

void PortalCall::send(const QDBusMessage &call, const QString &predictedRequest,
                      std::chrono::milliseconds bound) {
    if (!predictedRequest.isEmpty())
        listen(predictedRequest);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(bound.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        onReply(watcher->reply());
    });
}

void PortalCall::abort() {
    if (m_outcome != Outcome::Pending)
        return;
    if (!m_requestPath.isEmpty())
        m_bus.asyncCall(QDBusMessage::createMethodCall(m_service, m_requestPath, requestInterface,
                                                       QStringLiteral("Close")));
    settle(Outcome::Aborted);
}

void PortalCall::onResponse(uint code, const QVariantMap &results) {
    if (m_outcome != Outcome::Pending)
        return;
    m_code = code;
    m_results = results;
    settle(Outcome::Answered);
}

void PortalCall::listen(const QString &path) {
    stopListening();
    m_requestPath = path;
    m_bus.connect(m_service, path, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
}

void PortalCall::stopListening() {
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(m_service, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    m_requestPath.clear();
}

void PortalCall::onReply(const QDBusMessage &reply) {
    if (m_outcome != Outcome::Pending)
        return;
    m_reply = reply;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_errorName = reply.errorName();
        m_error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        settle(Outcome::Failed);
        return;
    }
    if (m_requestPath.isEmpty()) {
        settle(Outcome::Answered);
        return;
    }
    // Portals older than handle_token put the request elsewhere: follow it there.
    const QVariant handle = reply.arguments().value(0);
    if (handle.canConvert<QDBusObjectPath>()) {
        const QString actual = handle.value<QDBusObjectPath>().path();
        if (!actual.isEmpty() && actual != m_requestPath)
            listen(actual);
    }
}

void PortalCall::settle(Outcome outcome) {
    m_outcome = outcome;
    stopListening();
    emit settled();
}

PortalSession::PortalSession(QDBusConnection bus, QString service, QString handle, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service)), m_handle(std::move(handle)) {
    m_bus.connect(m_service, m_handle, sessionInterface, QStringLiteral("Closed"), this,
                  SLOT(onClosed(QVariantMap)));
}

PortalSession::~PortalSession() {
    close();
}

void PortalSession::close() {
    if (!m_open)
        return;
    m_open = false;
    m_bus.disconnect(m_service, m_handle, sessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onClosed(QVariantMap)));
    m_bus.asyncCall(
        QDBusMessage::createMethodCall(m_service, m_handle, sessionInterface, QStringLiteral("Close")));
}

void PortalSession::onClosed(const QVariantMap &) {
    if (!m_open)
        return;
    m_open = false;
    emit closed();
}

PortalRestoreToken::PortalRestoreToken(QString file) : m_file(std::move(file)) {
    QFile stored(m_file);
    if (stored.open(QIODevice::ReadOnly)) {
        keepPrivate(m_file);
        m_value = QString::fromUtf8(stored.readAll()).trimmed();
    }
}

bool PortalRestoreToken::store(const QString &token) {
    if (token.isEmpty()) {
        forget();
        return true;
    }
    m_value = token;
    if (!makePrivateFolder(QFileInfo(m_file).absolutePath()))
        return false;
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnlyFile) ||
        file.write(token.toUtf8()) < 0 || !file.commit())
        return false;
    keepPrivate(m_file);
    return true;
}

bool PortalRestoreToken::forget() {
    const bool had = !m_value.isEmpty();
    m_value.clear();
    QFile::remove(m_file);
    return had;
}

} // namespace velmora
