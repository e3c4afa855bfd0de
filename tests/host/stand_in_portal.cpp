#include "stand_in_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QPoint>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <unistd.h>

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");

// One entry of Start's "streams": the PipeWire node and where the monitor lies.
struct CastStream {
    uint node = 0;
    QVariantMap properties;
};

} // namespace

Q_DECLARE_METATYPE(CastStream)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const CastStream &stream) {
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, CastStream &stream) {
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

QDBusMessage error(const QDBusMessage &call, const QString &name, const QString &text) {
    return call.createErrorReply(name, text);
}

} // namespace

StandInPortal::StandInPortal(PipeWireDaemon *daemon, PipeWireTestSource *source, Config config)
    : m_daemon(daemon), m_source(source), m_config(std::move(config)),
      m_bus(QDBusConnection::connectToBus(
          QDBusConnection::SessionBus,
          QStringLiteral("stand-in-portal-%1").arg(QUuid::createUuid().toString()))) {
    qDBusRegisterMetaType<CastStream>();
    qDBusRegisterMetaType<QList<CastStream>>();
    m_service = QStringLiteral("org.velmora.test.Portal.p%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    m_registered = m_bus.isConnected() && m_bus.registerService(m_service) &&
                   m_bus.registerVirtualObject(portalPath, this, QDBusConnection::SubPath);
}

StandInPortal::~StandInPortal() {
    for (const QString &handle : m_sessionNodes.keys())
        endSession(handle);
    m_bus.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
    m_bus.unregisterService(m_service);
    QDBusConnection::disconnectFromBus(m_bus.name());
}

QString StandInPortal::introspect(const QString &) const {
    return {};
}

void StandInPortal::respond(const QString &method, const QString &requestPath, const QVariantMap &results) {
    if (m_held.contains(method))
        return;
    const uint code = m_codes.value(method, 0);
    QDBusMessage signal = QDBusMessage::createSignal(
        requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << code << (code == 0 ? results : QVariantMap());
    // As the real portal does, the answer comes after the method's reply, once the dialog is done.
    QTimer::singleShot(0, this, [bus = m_bus, signal]() mutable { bus.send(signal); });
}

void StandInPortal::endSession(const QString &handle) {
    // The compositor's casts end with the session.
    for (quint32 node : m_sessionNodes.value(handle))
        m_source->removeSource(node);
    m_sessionNodes.remove(handle);
}

void StandInPortal::closeSessions() {
    for (const QString &handle : m_sessionNodes.keys()) {
        endSession(handle);
        QDBusMessage signal = QDBusMessage::createSignal(
            handle, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        signal << QVariantMap();
        m_bus.send(signal);
    }
}

bool StandInPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &) {
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString interface = message.interface();
    const QString member = message.member();
    const QVariantList args = message.arguments();
    m_calls.append(member);
    const QString sender = message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    auto requestPathFor = [&](const QVariantMap &options) {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    };
    auto optionsAt = [&](int index) {
        return qdbus_cast<QVariantMap>(args.value(index));
    };

    if (interface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("GetAll")) {
        if (args.value(0).toString() == screenCastInterface && m_config.screenCast) {
            m_bus.send(message.createReply(
                QVariant(QVariantMap{{QStringLiteral("version"), m_config.version},
                                     {QStringLiteral("AvailableSourceTypes"), m_config.sourceTypes},
                                     {QStringLiteral("AvailableCursorModes"), m_config.cursorModes}})));
        } else if (args.value(0).toString() == screenshotInterface && m_config.screenshot) {
            m_bus.send(message.createReply(QVariant(QVariantMap{{QStringLiteral("version"), uint(2)}})));
        } else {
            m_bus.send(error(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                             QStringLiteral("No such interface")));
        }
        return true;
    }
    if (interface == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
        ++m_requestsClosed;
        m_bus.send(message.createReply());
        return true;
    }
    if (interface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        ++m_closed;
        endSession(message.path());
        m_bus.send(message.createReply());
        return true;
    }

    if (interface == screenCastInterface && m_config.screenCast) {
        if (member == QLatin1String("CreateSession")) {
            const QVariantMap options = optionsAt(0);
            const QString request = requestPathFor(options);
            const QString handle =
                QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                    .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
            m_sessionNodes.insert(handle, {});
            m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(member, request, {{QStringLiteral("session_handle"), handle}});
            return true;
        }
        if (member == QLatin1String("SelectSources")) {
            const QString handle = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
            const QVariantMap options = optionsAt(1);
            m_selectOptions.append(options);
            const QString token = options.value(QStringLiteral("restore_token")).toString();
            // A restore token serves once; a known one skips the dialog.
            m_sessionRestored[handle] = m_validTokens.remove(token);
            const QString request = requestPathFor(options);
            m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(member, request, {});
            return true;
        }
        if (member == QLatin1String("Start")) {
            const QString handle = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
            const QVariantMap options = optionsAt(2);
            const QString request = requestPathFor(options);
            m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            // A token the portal no longer knows is ignored, as GNOME's and KDE's portals do: the
            // user is asked again, as if there had been none.
            const bool restored = m_sessionRestored.value(handle);
            if (!restored)
                ++m_dialogs;
            if (m_held.contains(member) || m_codes.value(member, 0) != 0) {
                respond(member, request, {});
                return true;
            }
            ++m_started;
            QList<CastStream> streams;
            QList<quint32> nodes;
            int x = 0;
            for (const QImage &picture : m_config.monitors) {
                const quint32 node = m_source->addSource(picture, m_config.blankFrames);
                if (m_config.lostFrames >= 0)
                    m_source->makeStatic(node, m_config.lostFrames);
                nodes.append(node);
                streams.append({node,
                                {{QStringLiteral("position"), QPoint(x, 0)},
                                 {QStringLiteral("size"), picture.size()},
                                 {QStringLiteral("source_type"), uint(1)}}});
                x += picture.width();
            }
            m_sessionNodes[handle] = nodes;
            m_nodes = nodes;
            QVariantMap results{{QStringLiteral("streams"), QVariant::fromValue(streams)}};
            const bool persist = !m_selectOptions.isEmpty() &&
                                 m_selectOptions.last().value(QStringLiteral("persist_mode")).toUInt() != 0;
            if (persist && m_config.version >= 4) {
                const QString next = QStringLiteral("restore-%1").arg(++m_tokenCounter);
                m_validTokens.insert(next);
                results.insert(QStringLiteral("restore_token"), next);
            }
            respond(member, request, results);
            return true;
        }
        if (member == QLatin1String("OpenPipeWireRemote")) {
            const QString handle = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
            if (!m_sessionNodes.contains(handle)) {
                m_bus.send(error(message, QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                 QStringLiteral("No such session")));
                return true;
            }
            const int fd = m_daemon->connect();
            m_bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
            if (fd >= 0)
                ::close(fd);
            return true;
        }
    }

    if (interface == screenshotInterface && m_config.screenshot && member == QLatin1String("Screenshot")) {
        const QVariantMap options = optionsAt(1);
        const QString request = requestPathFor(options);
        m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        ++m_dialogs;
        if (m_codes.value(member, 0) == 0) {
            m_lastScreenshot = QDir::temp().filePath(
                QStringLiteral("stand-in-portal-%1.png").arg(QUuid::createUuid().toString(QUuid::Id128)));
            m_config.desktop.save(m_lastScreenshot, "PNG");
        }
        respond(member, request, {{QStringLiteral("uri"), QUrl::fromLocalFile(m_lastScreenshot).toString()}});
        return true;
    }

    m_bus.send(error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                     QStringLiteral("No such method %1.%2").arg(interface, member)));
    return true;
}
