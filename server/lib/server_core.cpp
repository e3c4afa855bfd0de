#include "server_core.h"

#include "html.h"
#include "secrets.h"
#include "server_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace velmora::server {
namespace {
constexpr QFileDevice::Permissions ownerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates a directory that only its owner can enter; a directory that exists is left as it is.
void makePrivateDir(const QString &path) {
    if (QDir(path).exists())
        return;
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create the folder " + path.toStdString());
    QFile::setPermissions(path, ownerOnlyDir);
}
} // namespace

QString normalizedId(const QString &text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    if (text.size() != 36 || !pattern.match(text).hasMatch())
        return {};
    return text.toLower();
}

ServerCore::ServerCore(ServerOptions options, const ServerClock &clock)
    : m_options(std::move(options)), m_clock(clock),
      m_sessions(clock, m_options.maxWebSessions, m_options.maxAnonymousWebSessions), m_loginThrottle(clock),
      m_passwordCheck(&PasswordHasher::verify) {
    // Two hashes at a time at most: sign-ins wait for each other rather than take every core.
    m_hashing.setMaxThreadCount(2);
}

ServerCore::~ServerCore() = default;

QString ServerCore::screenshotDir() const {
    return m_options.dataDir + QLatin1Char('/') + QLatin1String(screenshotDirName);
}

std::optional<QString> ServerCore::open() {
    if (m_options.dataDir.isEmpty())
        throw std::runtime_error("no data folder given");
    makePrivateDir(m_options.dataDir);
    makePrivateDir(screenshotDir());
    m_signer = std::make_unique<JwtSigner>(JwtSigner::loadOrCreateSecret(
        m_options.dataDir + QLatin1Char('/') + QLatin1String(signingKeyFileName)));
    m_store = std::make_unique<Store>(m_options.dataDir + QLatin1Char('/') + QLatin1String(databaseFileName));
    pruneExpired();
    if (m_store->hasUsers())
        return std::nullopt;
    return createDemoData();
}

std::optional<QString> ServerCore::createDemoData() {
    const QString password = secrets::randomPassword();
    UserRecord demo;
    demo.id = secrets::randomUuid();
    demo.username = QLatin1String(demoUsername);
    demo.email = QStringLiteral("demo@velmora.test");
    demo.firstName = QStringLiteral("Demo");
    demo.lastName = QStringLiteral("User");
    demo.role = QStringLiteral("employee");
    demo.jobTitle = QStringLiteral("Product designer");
    demo.organizationId = secrets::randomUuid();
    // The demo account is also the employer's account of the report pages.
    demo.isAdmin = true;
    demo.password = PasswordHasher::hash(password, m_options.passwordIterations);
    demo.screenshotsPerTenMinutes = 3;
    demo.screenshotIntervalMinutes = 10;

    const struct {
        const char *name;
        const char *description;
    } projects[] = {
        {"Website redesign", "New look and structure for the public website"},
        {"Mobile app", "Native applications for phones and tablets"},
        {"Internal tools", "Dashboards and scripts the team works with"},
    };
    const qint64 now = m_clock.nowMs();
    m_store->transaction([&] {
        m_store->insertUser(demo, now);
        qint64 order = 0;
        for (const auto &project : projects)
            m_store->insertProject({secrets::randomUuid(), demo.id, QString::fromUtf8(project.name),
                                    QString::fromUtf8(project.description), QStringLiteral("active")},
                                   now + order++);
    });
    qCInfo(lcServer) << "Created the demo account and its projects";
    return password;
}

void ServerCore::pruneExpired() {
    const Store::Pruned pruned =
        m_store->pruneExpired(m_clock.nowMs(), deviceCodeRetentionMs, idempotencyKeyRetentionMs);
    if (pruned.refreshTokens > 0 || pruned.deviceCodes > 0 || pruned.keptAnswers > 0)
        qCInfo(lcServer).noquote()
            << QStringLiteral(
                   "Deleted %1 expired refresh tokens, %2 old device codes and %3 old idempotency keys")
                   .arg(pruned.refreshTokens)
                   .arg(pruned.deviceCodes)
                   .arg(pruned.keptAnswers);
}

HttpResponse ServerCore::errorAnswer(const QString &path, int status, const QString &message) const {
    if (!path.startsWith(QLatin1String("/api/")))
        return html::page(status, QStringLiteral("Error"),
                          QStringLiteral("<div class=\"card\"><h1>Something is not right</h1><p>") +
                              html::escape(message) + QStringLiteral("</p></div>"));
    HttpResponse response = apiAnswer(status, message);
    if (status == 401)
        response.withHeader("WWW-Authenticate", "Bearer");
    return response;
}

HttpResponse ServerCore::handle(const HttpRequest &request) {
    const bool api = request.path.startsWith(QLatin1String("/api/"));
    try {
        return api ? routeApi(request) : routeWeb(request);
    } catch (const RequestError &refused) {
        return errorAnswer(request.path, refused.status(), refused.message());
    } catch (const std::exception &failure) {
        qCCritical(lcServer).noquote()
            << QStringLiteral("Request to %1 failed: %2")
                   .arg(loggablePath(request.path), QString::fromUtf8(failure.what()));
        if (!api)
            return html::page(
                500, QStringLiteral("Error"),
                QStringLiteral("<div class=\"card\"><h1>The server ran into a problem</h1></div>"));
        return apiAnswer(500, QStringLiteral("Internal server error"));
    }
}

bool ServerCore::isOwnHost(const QByteArray &host, const QHostAddress &localAddress,
                           quint16 localPort) const {
    // host = name [":" port], where an IPv6 address is in brackets.
    QByteArray name;
    QByteArray portText;
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return false;
        name = host.mid(1, close - 1);
        const QByteArray rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return false;
        portText = rest.mid(1);
        if (rest.startsWith(':') && portText.isEmpty())
            return false;
    } else {
        const qsizetype colon = host.indexOf(':');
        name = colon < 0 ? host : host.left(colon);
        portText = colon < 0 ? QByteArray() : host.mid(colon + 1);
        if (colon >= 0 && portText.isEmpty())
            return false;
    }
    if (name.isEmpty())
        return false;
    int port = 80;
    if (!portText.isEmpty()) {
        bool ok = false;
        port = portText.toInt(&ok);
        for (const char c : portText)
            ok = ok && c >= '0' && c <= '9';
        if (!ok || port <= 0 || port > 65535)
            return false;
    }
    const QString lowerName = QString::fromLatin1(name).toLower();

    // The address the links point at, which may be a name and port of a proxy in front.
    for (const QUrl &own : {m_options.publicUrl, m_baseUrl}) {
        if (own.isEmpty())
            continue;
        const int ownPort = own.port(own.scheme() == QLatin1String("https") ? 443 : 80);
        if (port == ownPort && lowerName == own.host().toLower())
            return true;
    }
    if (port != localPort)
        return false;
    // This machine by name, or by the address the connection came in on. An address can be
    // given only by somebody who means this machine; a name is what a page elsewhere controls.
    if (lowerName == QLatin1String("localhost"))
        return true;
    const QHostAddress address(lowerName);
    if (address.isNull())
        return false;
    return address.isLoopback() || address.isEqual(localAddress, QHostAddress::TolerantConversion);
}

std::optional<HttpResponse> ServerCore::screen(const RequestHead &head, const QHostAddress &localAddress,
                                               quint16 localPort) const {
    const QString path = head.path();
    const QList<QByteArray> hosts = head.headerValues("Host");
    if (hosts.size() != 1 || hosts.first().trimmed().isEmpty())
        return errorAnswer(path, 400, QStringLiteral("The request must name the host it is for"));
    if (!isOwnHost(hosts.first().trimmed(), localAddress, localPort))
        return errorAnswer(path, 421, QStringLiteral("This server does not answer for that host name"));

    if (!head.headerValues("Transfer-Encoding").isEmpty())
        return errorAnswer(path, 411, QStringLiteral("Send the request body with a Content-Length"));
    const QList<QByteArray> lengths = head.headerValues("Content-Length");
    qint64 length = 0;
    for (const QByteArray &value : lengths) {
        const QByteArray text = value.trimmed();
        bool ok = !text.isEmpty() && text.size() <= 18;
        for (const char c : text)
            ok = ok && c >= '0' && c <= '9';
        // Two lengths that differ are two ways to read where this request ends.
        if (!ok || (value != lengths.first()))
            return errorAnswer(path, 400, QStringLiteral("The request has no valid Content-Length"));
        length = text.toLongLong();
    }

    if (path == QLatin1String("/api/v1/me/tracking/screenshots")) {
        if (length > m_options.maxUploadBytes)
            return errorAnswer(path, 413,
                               QStringLiteral("The upload is larger than the limit of %1 bytes")
                                   .arg(m_options.maxUploadBytes));
    } else if (path.startsWith(QLatin1String("/api/"))) {
        if (length > m_options.maxJsonBytes)
            return errorAnswer(path, 413, QStringLiteral("The request body is too large"));
    } else if (length > maxFormBytes) {
        return errorAnswer(path, 413, QStringLiteral("The form is too large"));
    }
    return std::nullopt;
}

HttpResponse ServerCore::routeApi(const HttpRequest &request) {
    static const struct {
        const char *method;
        const char *path;
        Handler handler;
    } routes[] = {
        {"POST", "/api/v1/auth/desktop/init", &ServerCore::deviceInit},
        {"POST", "/api/v1/auth/desktop/poll", &ServerCore::devicePoll},
        {"GET", "/api/v1/auth/tokens/refresh", &ServerCore::refreshTokens},
        {"GET", "/api/v1/users/me", &ServerCore::profile},
        {"GET", "/api/v1/me/projects", &ServerCore::projects},
        {"POST", "/api/v1/me/tracking/start", &ServerCore::trackingStart},
        {"POST", "/api/v1/me/tracking/pause", &ServerCore::trackingPause},
        {"POST", "/api/v1/me/tracking/resume", &ServerCore::trackingResume},
        {"POST", "/api/v1/me/tracking/stop", &ServerCore::trackingStop},
        {"POST", "/api/v1/me/tracking/submit", &ServerCore::trackingSubmit},
        {"POST", "/api/v1/me/tracking/activities", &ServerCore::trackingActivities},
        {"POST", "/api/v1/me/tracking/screenshots", &ServerCore::trackingScreenshot},
    };
    for (const auto &route : routes) {
        if (request.path != QLatin1String(route.path))
            continue;
        if (request.method != route.method)
            return apiAnswer(405, QStringLiteral("Use %1 for this endpoint").arg(QLatin1String(route.method)))
                .withHeader("Allow", route.method);
        return (this->*route.handler)(request);
    }
    return apiAnswer(404, QStringLiteral("There is no such endpoint"));
}

HttpResponse ServerCore::apiAnswer(int status, const QString &message, std::optional<json> data) const {
    json body = json::object();
    body["success"] = status >= 200 && status < 300;
    body["statusCode"] = status;
    body["message"] = message.toStdString();
    if (data)
        body["data"] = std::move(*data);
    body["timestamp"] = isoUtc(m_clock.nowMs()).toStdString();
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = QByteArray::fromStdString(body.dump());
    response.withHeader("Cache-Control", "no-store");
    return response;
}

ServerCore::json ServerCore::jsonBody(const HttpRequest &request) const {
    if (request.body.size() > m_options.maxJsonBytes)
        throw RequestError(413, QStringLiteral("The request body is too large"));
    json body = json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (body.is_discarded())
        throw RequestError(400, QStringLiteral("The request body is not valid JSON"));
    if (!body.is_object())
        throw RequestError(400, QStringLiteral("The request body must be a JSON object"));
    return body;
}

UserRecord ServerCore::authenticate(const HttpRequest &request) {
    const QString token = request.bearerToken();
    if (token.isEmpty())
        throw RequestError(401, QStringLiteral("Sign in first: this request needs an access token"));
    const JwtSigner::Verified verified = m_signer->verify(token, m_clock.nowSeconds());
    if (verified.check == JwtSigner::Check::expired)
        throw RequestError(401, QStringLiteral("The access token has expired"));
    if (verified.check == JwtSigner::Check::valid)
        if (std::optional<UserRecord> user = m_store->userById(verified.subject))
            return *user;
    throw RequestError(401, QStringLiteral("The access token is not valid"));
}

ServerCore::IssuedTokens ServerCore::issueTokens(const QString &userId, const QString &sessionId,
                                                 const QByteArray &replaces) {
    const qint64 now = m_clock.nowMs();
    IssuedTokens tokens;
    tokens.accessToken = m_signer->issue(userId, now / 1000, m_options.accessTtlSeconds);
    tokens.refreshToken = secrets::randomToken(32);
    m_store->insertRefreshToken(secrets::sha256Hex(tokens.refreshToken.toLatin1()), userId, sessionId, now,
                                now + m_options.refreshTtlSeconds * 1000, replaces);
    return tokens;
}

bool ServerCore::mayRepeat(const RefreshTokenRecord &record, const QByteArray &tokenHash, qint64 now) {
    // A replacement that was used shows that its answer arrived: the old token coming back then is
    // not a lost answer, and the reuse rule applies. So does it once the session has ended, as
    // that revoked the replacement too.
    return record.revokedAt && m_options.refreshGraceSeconds > 0 &&
           now - *record.revokedAt <= m_options.refreshGraceSeconds * 1000 && now < record.expiresAt &&
           m_store->hasLiveReplacement(tokenHash, now) && m_store->userById(record.userId);
}

std::optional<QString> ServerCore::idempotencyKey(const HttpRequest &request) const {
    const QList<QByteArray> values = request.headerValues("Idempotency-Key");
    if (values.isEmpty())
        return std::nullopt;
    if (values.size() > 1)
        throw RequestError(400, QStringLiteral("Idempotency-Key must be given once"));
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._:-]{1,128}$"));
    const QString key = QString::fromLatin1(values.first().trimmed());
    if (!allowed.match(key).hasMatch())
        throw RequestError(400, QStringLiteral("Idempotency-Key must be 1 to 128 characters of A-Z, a-z, "
                                               "0-9 and - _ . :"));
    return key;
}

std::optional<HttpResponse> ServerCore::earlierAnswer(const HttpRequest &request, const QString &userId,
                                                      const std::optional<QString> &key) {
    if (!key)
        return std::nullopt;
    const std::optional<KeptAnswer> kept = m_store->keptAnswer(userId, *key);
    if (!kept)
        return std::nullopt;
    // The same key on another endpoint is a client mixing up its uploads: answering it with the
    // other upload's answer would tell it something was stored that was not.
    if (kept->endpoint != request.path)
        throw RequestError(422, QStringLiteral("This Idempotency-Key was already used for another endpoint"));
    HttpResponse response;
    response.status = kept->status;
    response.contentType = "application/json";
    response.body = kept->body;
    response.withHeader("Cache-Control", "no-store").withHeader("Idempotent-Replayed", "true");
    return response;
}

void ServerCore::keepAnswer(const HttpRequest &request, const QString &userId,
                            const std::optional<QString> &key, const HttpResponse &answer) {
    if (key)
        m_store->keepAnswer(userId, *key, {request.path, answer.status, answer.body}, m_clock.nowMs());
}

ServerCore::json ServerCore::timeLogJson(const TimeLogRecord &log) const {
    json project = json::object();
    project["id"] = log.projectId.toStdString();
    project["name"] = log.projectName.toStdString();
    json out = json::object();
    out["id"] = log.id.toStdString();
    out["startedAt"] = isoUtc(log.startedAt).toStdString();
    out["project"] = std::move(project);
    out["status"] = log.status.toStdString();
    out["endedAt"] = log.endedAt ? json(isoUtc(*log.endedAt).toStdString()) : json(nullptr);
    out["trackedSeconds"] = log.trackedMs(m_clock.nowMs()) / 1000;
    return out;
}

} // namespace velmora::server
