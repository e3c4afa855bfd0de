#include "linux/screen_cast_portal.h"

#include "linux/host_log.h"
#include "linux/pipewire_frame_reader.h"
#include "platform/desktop_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <utility>

namespace velmora {

namespace {

const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The portal's source types and cursor modes are bit masks.
constexpr uint monitorSource = 1;
constexpr uint hiddenCursor = 1;

// Response codes of org.freedesktop.portal.Request.
constexpr uint userCancelled = 1;

// Errors that say nothing about what the portal offers: the service is not there (yet) or did
// not answer. Any other error to a question about ScreenCast means the interface is missing.
bool isTransient(const QString &errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

uint toUInt(const QVariant &value) {
    return value.canConvert<uint>() ? value.toUInt() : 0;
}

// The node ids of a Start answer's "streams", a(ua{sv}), in the portal's order.
QList<quint32> streamNodes(const QVariant &streams) {
    QList<quint32> nodes;
    if (!streams.canConvert<QDBusArgument>())
        return nodes;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return nodes;
    argument.beginArray();
    while (!argument.atEnd()) {
        quint32 node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        nodes.append(node);
    }
    argument.endArray();
    return nodes;
}

// Cuts one picture of the whole desktop into its displays, given where the displays lie (in
// the desktop's own units, which may differ from the picture's pixels by a scale factor). One
// picture when the layout does not fit it.
QList<QImage> cutIntoDisplays(const QImage &whole, const QList<QRect> &displays) {
    QRect desktop;
    for (const QRect &display : displays)
        desktop = desktop.united(display);
    if (displays.size() < 2 || desktop.isEmpty())
        return {whole};
    const double sx = double(whole.width()) / desktop.width();
    const double sy = double(whole.height()) / desktop.height();
    if (std::abs(sx - sy) > 0.02 * sx)
        return {whole};
    QList<QImage> parts;
    for (const QRect &display : displays) {
        const QRect scaled(int(std::lround((display.x() - desktop.x()) * sx)),
                           int(std::lround((display.y() - desktop.y()) * sy)),
                           int(std::lround(display.width() * sx)), int(std::lround(display.height() * sy)));
        const QRect inside = scaled.intersected(whole.rect());
        if (!inside.isEmpty())
            parts.append(whole.copy(inside));
    }
    return parts;
}

} // namespace

namespace {

// Runs a call to its end and keeps the attempt's abort reaching it.
QCoro::Task<> finish(PortalCall &call, ScreenCastPortal *portal) {
    QObject::connect(portal, &ScreenCastPortal::aborted, &call, &PortalCall::abort);
    if (call.outcome() == PortalCall::Outcome::Pending)
        co_await qCoro(&call, &PortalCall::settled);
}

} // namespace

// What ScreenCast offers, asked once.
struct ScreenCastPortal::Probe {
    bool screenCast = false;
    uint version = 0;
    uint cursorModes = 0;
};

// An open cast session.
struct ScreenCastPortal::Session {
    std::unique_ptr<PortalSession> portal;
    QList<quint32> nodes;
    // The PipeWire connection the portal gave for the session's streams, kept for the next
    // picture; it ends with the session.
    std::shared_ptr<PipeWireConnection> pipewire;
    const QString &handle() const { return portal->handle(); }
};

QList<QRect> guiScreenGeometries() {
    QList<QRect> geometries;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return geometries;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        geometries.append(primary->geometry());
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            geometries.append(screen->geometry());
    }
    return geometries;
}

ScreenCastPortal::ScreenCastPortal() : ScreenCastPortal(Options{}) {}

ScreenCastPortal::ScreenCastPortal(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_restoreToken(m_options.restoreTokenFile.isEmpty() ? defaultRestoreTokenFile()
                                                          : m_options.restoreTokenFile) {
    // A display plugged in or out changes what the cast should cover: the next picture opens
    // a session over the displays there are then.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::screenAdded, this, &ScreenCastPortal::closeSession);
        connect(gui, &QGuiApplication::screenRemoved, this, &ScreenCastPortal::closeSession);
    }
}

ScreenCastPortal::~ScreenCastPortal() {
    closeSession();
}

QString ScreenCastPortal::defaultRestoreTokenFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/screen-cast-consent");
}

QString ScreenCastPortal::consentState() const {
    if (m_denied)
        return QStringLiteral("denied");
    if (m_session || !m_restoreToken.value().isEmpty() || m_screenshotGranted)
        return QStringLiteral("granted");
    return QStringLiteral("notDetermined");
}

bool ScreenCastPortal::hasSession() const {
    return m_session != nullptr;
}

void ScreenCastPortal::closeSession() {
    if (!m_session)
        return;
    m_session.reset();
    emit consentStateChanged();
}

void ScreenCastPortal::release() {
    if (m_busy)
        m_releaseWhenDone = true;
    else
        closeSession();
}

QCoro::Task<QList<QImage>> ScreenCastPortal::capture() {
    return attempt(true);
}

QCoro::Task<QString> ScreenCastPortal::requestConsent() {
    QPointer<ScreenCastPortal> self(this);
    co_await attempt(false);
    co_return self ? self->consentState() : QStringLiteral("notDetermined");
}

QCoro::Task<QList<QImage>> ScreenCastPortal::attempt(bool takePicture) {
    QPointer<ScreenCastPortal> self(this);
    // One attempt at a time: a second picture waits for the session the first one opens.
    while (m_busy) {
        co_await qCoro(this, &ScreenCastPortal::attemptEnded);
        if (!self)
            co_return {};
    }
    m_busy = true;
    // A picture is wanted again: a release asked for before it no longer applies.
    m_releaseWhenDone = false;
    // Opening a session may bring the dialog even with a restore token: a portal that no longer
    // knows the token asks the user again, and the user must have the time to answer.
    const bool mayAsk = !m_session;
    bool timedOut = false;
    std::unique_ptr<PeriodicTimer> deadline =
        m_options.timers->periodic(mayAsk ? m_options.consentTimeout : m_options.timeout, [this, &timedOut] {
            timedOut = true;
            emit aborted();
        });

    QList<QImage> pictures;
    const bool probed = co_await probe();
    if (self && probed) {
        if (m_probe->screenCast) {
            if (takePicture)
                pictures = co_await castPicture();
            else if (!m_session)
                co_await openSession();
        } else {
            pictures = co_await screenshotPicture();
            if (self && !takePicture)
                pictures.clear();
        }
    }
    if (!self)
        co_return {};
    deadline.reset();
    if (timedOut) {
        hostLog(QStringLiteral("screen capture through the portal ran out of time"));
        // A session that did not answer in time may be stuck: the next picture starts anew.
        closeSession();
        pictures.clear();
    }
    if (std::exchange(m_releaseWhenDone, false))
        closeSession();
    m_busy = false;
    emit attemptEnded();
    co_return pictures;
}

QCoro::Task<bool> ScreenCastPortal::probe() {
    if (m_probe)
        co_return true;
    QPointer<ScreenCastPortal> self(this);
    QDBusMessage get = QDBusMessage::createMethodCall(m_options.service, desktop_portal::path(),
                                                      propertiesInterface, QStringLiteral("GetAll"));
    get.setArguments({screenCastInterface});
    PortalCall call(m_options.bus, m_options.service);
    call.send(get, {}, m_options.timeout);
    co_await finish(call, this);
    if (!self)
        co_return false;
    auto probed = std::make_unique<Probe>();
    if (call.outcome() == PortalCall::Outcome::Failed) {
        if (isTransient(call.errorName())) {
            hostLog(QStringLiteral("the desktop portal does not answer: %1").arg(call.error()));
            co_return false;
        }
    } else if (call.outcome() == PortalCall::Outcome::Answered) {
        const QVariantMap properties = qdbus_cast<QVariantMap>(call.reply().arguments().value(0));
        probed->version = toUInt(properties.value(QStringLiteral("version")));
        probed->cursorModes = toUInt(properties.value(QStringLiteral("AvailableCursorModes")));
        probed->screenCast =
            (toUInt(properties.value(QStringLiteral("AvailableSourceTypes"))) & monitorSource) != 0;
    } else {
        co_return false;
    }
    hostLog(probed->screenCast
                ? QStringLiteral("screen capture through the portal's ScreenCast (version %1)")
                      .arg(probed->version)
                : QStringLiteral("the portal offers no ScreenCast of monitors: screen capture through its "
                                 "Screenshot interface"));
    m_probe = std::move(probed);
    co_return true;
}

QString ScreenCastPortal::requestPath(const QString &token) const {
    return desktop_portal::requestPath(m_options.bus, token);
}

void ScreenCastPortal::setDenied(bool denied) {
    if (m_denied == denied)
        return;
    m_denied = denied;
    emit consentStateChanged();
}

void ScreenCastPortal::noteRefusal(uint code, const QString &step) {
    if (code == userCancelled) {
        hostLog(QStringLiteral("screen capture refused in the portal's dialog (%1)").arg(step));
        setDenied(true);
    } else {
        hostLog(QStringLiteral("the portal's %1 ended with code %2").arg(step).arg(code));
    }
}

void ScreenCastPortal::storeRestoreToken(const QString &token) {
    if (token.isEmpty()) {
        forgetRestoreToken();
        return;
    }
    if (!m_restoreToken.store(token))
        hostLog(QStringLiteral("cannot keep the screen capture consent in %1").arg(m_restoreToken.file()));
}

void ScreenCastPortal::forgetRestoreToken() {
    if (m_restoreToken.forget())
        emit consentStateChanged();
}

QCoro::Task<bool> ScreenCastPortal::openSession() {
    QPointer<ScreenCastPortal> self(this);
    const std::chrono::milliseconds bound = m_options.consentTimeout;

    // CreateSession
    QString token = desktop_portal::nextToken();
    QDBusMessage create = QDBusMessage::createMethodCall(
        m_options.service, desktop_portal::path(), screenCastInterface, QStringLiteral("CreateSession"));
    create.setArguments({QVariantMap{{QStringLiteral("handle_token"), token},
                                     {QStringLiteral("session_handle_token"), desktop_portal::nextToken()}}});
    PortalCall created(m_options.bus, m_options.service);
    created.send(create, requestPath(token), bound);
    co_await finish(created, this);
    if (!self || created.outcome() != PortalCall::Outcome::Answered)
        co_return false;
    if (created.code() != 0) {
        noteRefusal(created.code(), QStringLiteral("CreateSession"));
        co_return false;
    }
    const QString handle = created.results().value(QStringLiteral("session_handle")).toString();
    if (handle.isEmpty()) {
        hostLog(QStringLiteral("the portal's CreateSession gave no session"));
        co_return false;
    }
    // Until it is kept below, the half-open session ends with this attempt, whichever way out.
    auto session = std::make_unique<Session>();
    session->portal = std::make_unique<PortalSession>(m_options.bus, m_options.service, handle);
    connect(session->portal.get(), &PortalSession::closed, this, [this, handle] {
        if (m_session && m_session->handle() == handle) {
            hostLog(QStringLiteral("the portal closed the screen cast session"));
            m_session.reset();
            emit consentStateChanged();
        }
    });

    // SelectSources: every monitor, the cursor left out, consent kept until revoked.
    const QString usedToken = m_restoreToken.value();
    token = desktop_portal::nextToken();
    QVariantMap selectOptions{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("types"), monitorSource},
                              {QStringLiteral("multiple"), true}};
    if (m_probe->version >= 2 && (m_probe->cursorModes & hiddenCursor))
        selectOptions.insert(QStringLiteral("cursor_mode"), hiddenCursor);
    if (m_probe->version >= 4) {
        selectOptions.insert(QStringLiteral("persist_mode"), uint(2));
        if (!usedToken.isEmpty())
            selectOptions.insert(QStringLiteral("restore_token"), usedToken);
    }
    QDBusMessage select = QDBusMessage::createMethodCall(
        m_options.service, desktop_portal::path(), screenCastInterface, QStringLiteral("SelectSources"));
    select.setArguments({QVariant::fromValue(QDBusObjectPath(handle)), selectOptions});
    PortalCall selected(m_options.bus, m_options.service);
    selected.send(select, requestPath(token), bound);
    co_await finish(selected, this);
    if (!self)
        co_return false;
    if (selected.outcome() != PortalCall::Outcome::Answered || selected.code() != 0) {
        if (selected.outcome() == PortalCall::Outcome::Answered)
            noteRefusal(selected.code(), QStringLiteral("SelectSources"));
        else if (selected.outcome() == PortalCall::Outcome::Failed)
            hostLog(QStringLiteral("the portal's SelectSources failed: %1").arg(selected.error()));
        if (!usedToken.isEmpty() && selected.outcome() != PortalCall::Outcome::Aborted) {
            hostLog(QStringLiteral("the stored screen capture consent no longer works: it is forgotten"));
            forgetRestoreToken();
        }
        co_return false;
    }

    // Start: where the dialog shows when no consent is stored.
    token = desktop_portal::nextToken();
    QDBusMessage start = QDBusMessage::createMethodCall(m_options.service, desktop_portal::path(),
                                                        screenCastInterface, QStringLiteral("Start"));
    start.setArguments({QVariant::fromValue(QDBusObjectPath(handle)), QString(),
                        QVariantMap{{QStringLiteral("handle_token"), token}}});
    PortalCall started(m_options.bus, m_options.service);
    started.send(start, requestPath(token), bound);
    co_await finish(started, this);
    if (!self)
        co_return false;
    if (started.outcome() != PortalCall::Outcome::Answered || started.code() != 0) {
        if (started.outcome() == PortalCall::Outcome::Answered)
            noteRefusal(started.code(), QStringLiteral("Start"));
        else if (started.outcome() == PortalCall::Outcome::Failed)
            hostLog(QStringLiteral("the portal's Start failed: %1").arg(started.error()));
        if (!usedToken.isEmpty() && started.outcome() != PortalCall::Outcome::Aborted) {
            hostLog(QStringLiteral("the stored screen capture consent no longer works: it is forgotten"));
            forgetRestoreToken();
        }
        co_return false;
    }
    session->nodes = streamNodes(started.results().value(QStringLiteral("streams")));
    if (session->nodes.isEmpty()) {
        hostLog(QStringLiteral("the portal's Start gave no streams"));
        co_return false;
    }
    // A restore token serves once: the portal hands out the next one with every start.
    if (m_probe->version >= 4)
        storeRestoreToken(started.results().value(QStringLiteral("restore_token")).toString());
    hostLog(QStringLiteral("screen cast session open with %1 stream(s)").arg(session->nodes.size()));
    m_session = std::move(session);
    setDenied(false);
    emit consentStateChanged();
    co_return true;
}

QCoro::Task<QList<QImage>> ScreenCastPortal::castPicture() {
    QPointer<ScreenCastPortal> self(this);
    if (!m_session) {
        const bool opened = co_await openSession();
        if (!self || !opened || !m_session)
            co_return {};
    }
    const QString handle = m_session->handle();
    const QList<quint32> nodes = m_session->nodes;
    std::shared_ptr<PipeWireConnection> connection = m_session->pipewire;
    if (!connection || !connection->failure().isEmpty()) {
        connection.reset();
        QDBusMessage open =
            QDBusMessage::createMethodCall(m_options.service, desktop_portal::path(), screenCastInterface,
                                           QStringLiteral("OpenPipeWireRemote"));
        open.setArguments({QVariant::fromValue(QDBusObjectPath(handle)), QVariantMap()});
        PortalCall opened(m_options.bus, m_options.service);
        opened.send(open, {}, m_options.timeout);
        co_await finish(opened, this);
        if (!self)
            co_return {};
        const QDBusUnixFileDescriptor remote =
            opened.outcome() == PortalCall::Outcome::Answered
                ? qdbus_cast<QDBusUnixFileDescriptor>(opened.reply().arguments().value(0))
                : QDBusUnixFileDescriptor();
        if (!remote.isValid()) {
            if (opened.outcome() == PortalCall::Outcome::Failed)
                hostLog(QStringLiteral("the portal gave no PipeWire connection: %1").arg(opened.error()));
            if (m_session && m_session->handle() == handle)
                closeSession();
            co_return {};
        }
        // The descriptor goes to PipeWire, which closes it: a copy of ours.
        const int fd = ::fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            co_return {};
        connection = std::make_shared<PipeWireConnection>(fd);
        if (m_session && m_session->handle() == handle)
            m_session->pipewire = connection;
    }

    PipeWireFrameReader reader(connection, nodes);
    connect(this, &ScreenCastPortal::aborted, &reader, &PipeWireFrameReader::abort);
    reader.start();
    std::unique_ptr<PeriodicTimer> relinking;
    if (!reader.isFinished()) {
        const std::chrono::milliseconds after = m_options.relinkAfter;
        relinking = m_options.timers->periodic(after, [&reader, after] {
            if (const int relinked = reader.relink())
                hostLog(
                    QStringLiteral("screen cast: %1 stream(s) streamed no picture for %2 ms: linked again")
                        .arg(relinked)
                        .arg(after.count()));
        });
        co_await qCoro(&reader, &PipeWireFrameReader::finished);
    }
    if (!self)
        co_return {};
    relinking.reset();
    QList<QImage> pictures = reader.images();
    if (!reader.failure().isEmpty()) {
        hostLog(QStringLiteral("screen cast: %1").arg(reader.failure()));
        // A stream that ended or went away (an output unplugged) leaves the session unable to
        // show every display: the next picture opens a new one.
        if (m_session && m_session->handle() == handle)
            closeSession();
    }
    co_return pictures;
}

QCoro::Task<QList<QImage>> ScreenCastPortal::screenshotPicture() {
    QPointer<ScreenCastPortal> self(this);
    const QString token = desktop_portal::nextToken();
    QDBusMessage shot = QDBusMessage::createMethodCall(m_options.service, desktop_portal::path(),
                                                       screenshotInterface, QStringLiteral("Screenshot"));
    shot.setArguments({QString(), QVariantMap{{QStringLiteral("handle_token"), token},
                                              {QStringLiteral("interactive"), false}}});
    PortalCall call(m_options.bus, m_options.service);
    call.send(shot, requestPath(token), m_options.consentTimeout);
    co_await finish(call, this);
    if (!self)
        co_return {};
    if (call.outcome() == PortalCall::Outcome::Failed) {
        hostLog(QStringLiteral("the portal's Screenshot failed: %1").arg(call.error()));
        // A portal with neither ScreenCast nor Screenshot cannot give a picture: as good as a
        // refusal for the permission screen, though the next capture still asks again.
        if (call.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
            call.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")) {
            hostLog(QStringLiteral("the desktop portal offers no screen capture on this desktop"));
            setDenied(true);
        }
        co_return {};
    }
    if (call.outcome() != PortalCall::Outcome::Answered)
        co_return {};
    if (call.code() != 0) {
        noteRefusal(call.code(), QStringLiteral("Screenshot"));
        co_return {};
    }
    const QUrl uri(call.results().value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
        hostLog(QStringLiteral("the portal's Screenshot gave no local file"));
        co_return {};
    }
    const QString file = uri.toLocalFile();
    const QImage whole(file);
    // The portal leaves its picture in the user's folders; the tracker keeps its own copies.
    QFile::remove(file);
    if (whole.isNull()) {
        hostLog(QStringLiteral("the portal's Screenshot file cannot be read"));
        co_return {};
    }
    m_screenshotGranted = true;
    setDenied(false);
    co_return cutIntoDisplays(whole.convertToFormat(QImage::Format_RGB32), m_options.monitors());
}

} // namespace velmora
