#include "server_fixture.h"

#include "password_hasher.h"

#include <QBuffer>
#include <QDirIterator>
#include <QEventLoop>
#include <QImage>
#include <QLoggingCategory>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

using namespace velmora::server;
using Json = nlohmann::ordered_json;

QByteArray HttpResult::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QList<QByteArray> HttpResult::headerValues(const QByteArray &name) const {
    QList<QByteArray> out;
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            out += value.split('\n');
    return out;
}

Json HttpResult::json() const {
    Json value = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    return value.is_object() ? value : Json();
}

QString HttpResult::message() const {
    const Json value = json();
    if (!value.is_object() || !value.contains("message") || !value["message"].is_string())
        return {};
    return QString::fromStdString(value["message"].get<std::string>());
}

Json HttpResult::data() const {
    const Json value = json();
    return value.is_object() && value.contains("data") ? value["data"] : Json();
}

ServerFixture::ServerFixture(const std::function<void(ServerOptions &)> &adjust) {
    // One line per request is the server's normal log; in a test's output it only hides the
    // failures. Warnings still show.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.server.info=false"));
    options.port = 0;
    // Password hashing at full strength costs a good part of a second per account; the tests
    // create many.
    options.passwordIterations = 1000;
    options.dataDir = dir.path() + QStringLiteral("/data");
    if (adjust)
        adjust(options);
}

ServerFixture::~ServerFixture() = default;

bool ServerFixture::start() {
    server.reset();
    server = std::make_unique<VelmoraServer>(options, clock);
    try {
        const VelmoraServer::Started started = server->start();
        if (started.demoPassword)
            demoPassword = *started.demoPassword;
        base = started.baseUrl;
        return true;
    } catch (const std::exception &failure) {
        qWarning() << "server did not start:" << failure.what();
        return false;
    }
}

void ServerFixture::stop() {
    server.reset();
}

bool ServerFixture::rewindDatabase() {
    stop();
    const char *statements[] = {
        "ALTER TABLE time_logs DROP COLUMN last_event_at",
        "DROP TABLE idempotency_keys",
        "DROP INDEX refresh_tokens_by_replaced",
        "ALTER TABLE refresh_tokens DROP COLUMN replaces",
    };
    const QString connection = QStringLiteral("rewind");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(options.dataDir + QLatin1Char('/') + QLatin1String(ServerCore::databaseFileName));
        ok = db.open();
        for (const char *statement : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(QLatin1String(statement))) {
                qWarning() << statement << query.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

HttpResult ServerFixture::send(const QByteArray &method, const QString &target, const QByteArray &body,
                               const QList<QPair<QByteArray, QByteArray>> &headers,
                               QNetworkAccessManager *via) {
    const QUrl url = target.startsWith(QLatin1String("http")) ? QUrl(target) : QUrl(base.toString() + target);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkAccessManager &client = via ? *via : browser;
    QNetworkReply *reply =
        method == "GET" ? client.get(request) : client.sendCustomRequest(request, method, body);
    HttpResult result;
    // An event loop of its own, not a polling wait: the server answers on this same thread.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(20000);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        qWarning() << "no answer from" << url;
        reply->abort();
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}

HttpResult ServerFixture::get(const QString &target, const QString &token) {
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!token.isEmpty())
        headers.append({"Authorization", bearer(token).toLatin1()});
    return send("GET", target, {}, headers);
}

HttpResult ServerFixture::postJson(const QString &path, const QByteArray &body, const QString &token) {
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                 {"Accept", "application/json"}};
    if (!token.isEmpty())
        headers.append({"Authorization", bearer(token).toLatin1()});
    return send("POST", path, body, headers);
}

HttpResult ServerFixture::postJson(const QString &path, const Json &body, const QString &token) {
    return postJson(path, QByteArray::fromStdString(body.dump()), token);
}

HttpResult ServerFixture::postForm(const QString &path, const Fields &fields, QNetworkAccessManager *via) {
    QUrlQuery query;
    for (const auto &[name, value] : fields)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return send("POST", path, query.toString(QUrl::FullyEncoded).toLatin1(),
                {{"Content-Type", "application/x-www-form-urlencoded"}}, via);
}

HttpResult ServerFixture::postMultipart(const QString &path, const QList<FormPart> &parts,
                                        const QString &token,
                                        const QList<QPair<QByteArray, QByteArray>> &headers) {
    const QByteArray boundary = "----velmora-test-boundary-7d93";
    QByteArray body;
    for (const FormPart &part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + '"';
        if (part.fileName)
            body += "; filename=\"" + *part.fileName + '"';
        body += "\r\n";
        if (!part.contentType.isEmpty())
            body += "Content-Type: " + part.contentType + "\r\n";
        body += "\r\n" + part.value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return send(
        "POST", path, body,
        QList<QPair<QByteArray, QByteArray>>{{"Content-Type", "multipart/form-data; boundary=" + boundary},
                                             {"Authorization", bearer(token).toLatin1()}} +
            headers);
}

QString ServerFixture::formToken(const QByteArray &page) {
    static const QRegularExpression field(QStringLiteral("name=\"csrf\" value=\"([^\"]*)\""));
    return field.match(QString::fromUtf8(page)).captured(1);
}

bool ServerFixture::pageLogin(const QString &username, const QString &password, QNetworkAccessManager *via) {
    const HttpResult form = send("GET", QStringLiteral("/admin"), {}, {}, via);
    const HttpResult answer = postForm(QStringLiteral("/login"),
                                       {{QStringLiteral("csrf"), formToken(form.body)},
                                        {QStringLiteral("next"), QStringLiteral("admin")},
                                        {QStringLiteral("username"), username},
                                        {QStringLiteral("password"), password}},
                                       via);
    return answer.status == 303;
}

ServerFixture::DeviceCodes ServerFixture::initSignIn(const QString &deviceName) {
    Json body = Json::object();
    body["deviceName"] = deviceName.toStdString();
    const Json data = postJson(QStringLiteral("/api/v1/auth/desktop/init"), body).data();
    DeviceCodes codes;
    if (data.is_object()) {
        codes.deviceCode = QString::fromStdString(data.value("deviceCode", std::string()));
        codes.userCode = QString::fromStdString(data.value("userCode", std::string()));
    }
    return codes;
}

HttpResult ServerFixture::decide(const QString &userCode, const QString &decision) {
    const QString page = QStringLiteral("/device?code=") + userCode;
    HttpResult shown = send("GET", page);
    if (!shown.body.contains("name=\"decision\"")) {
        if (!pageLogin(QLatin1String(ServerCore::demoUsername), demoPassword))
            return shown;
        shown = send("GET", page);
    }
    return postForm(QStringLiteral("/device/decision"), {{QStringLiteral("csrf"), formToken(shown.body)},
                                                         {QStringLiteral("code"), userCode},
                                                         {QStringLiteral("decision"), decision}});
}

HttpResult ServerFixture::poll(const QString &deviceCode) {
    Json body = Json::object();
    body["deviceCode"] = deviceCode.toStdString();
    return postJson(QStringLiteral("/api/v1/auth/desktop/poll"), body);
}

UserRecord ServerFixture::insertErin() {
    UserRecord erin;
    erin.id = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
    erin.username = QStringLiteral("erin");
    erin.email = QStringLiteral("erin@velmora.test");
    erin.firstName = QStringLiteral("Erin");
    erin.lastName = QStringLiteral("Example");
    erin.role = QStringLiteral("employee");
    erin.password = PasswordHasher::hash(QStringLiteral("erin-password"), 1000);
    store().insertUser(erin, clock.nowMs());
    return erin;
}

ServerFixture::Tokens ServerFixture::signIn() {
    const DeviceCodes codes = initSignIn();
    Tokens tokens;
    if (decide(codes.userCode, QStringLiteral("approve")).status != 200)
        return tokens;
    const Json data = poll(codes.deviceCode).data();
    if (data.is_object() && data.value("status", std::string()) == "approved") {
        tokens.access = QString::fromStdString(data.value("accessToken", std::string()));
        tokens.refresh = QString::fromStdString(data.value("refreshToken", std::string()));
    }
    return tokens;
}

QString ServerFixture::projectId(const QString &token, int index) {
    const Json data = get(QStringLiteral("/api/v1/me/projects"), token).data();
    if (!data.is_object() || !data.contains("projects") || static_cast<int>(data["projects"].size()) <= index)
        return {};
    return QString::fromStdString(data["projects"][index]["id"].get<std::string>());
}

HttpResult ServerFixture::startTimer(const QString &token, const QString &projectId) {
    Json body = Json::object();
    body["projectId"] = projectId.toStdString();
    return postJson(QStringLiteral("/api/v1/me/tracking/start"), body, token);
}

HttpResult ServerFixture::uploadScreenshot(const QString &token, const QString &timeLogId,
                                           const QByteArray &file, const QByteArray &fileName,
                                           const QByteArray &capturedAt, const QByteArray &activeApp) {
    return postMultipart(QStringLiteral("/api/v1/me/tracking/screenshots"),
                         {{"timeLogId", timeLogId.toLatin1(), {}, {}},
                          {"capturedAt", capturedAt, {}, {}},
                          {"activeApp", activeApp, {}, {}},
                          {"timezone", "Europe/Berlin", {}, {}},
                          {"file", file, fileName, "image/png"}},
                         token);
}

QByteArray ServerFixture::png(int padding) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Bytes after the end chunk: readers ignore them, the size counts them.
    return bytes + QByteArray(padding, 'x');
}

QStringList ServerFixture::filesUnderDir() const {
    QStringList out;
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir.path()).relativeFilePath(it.next());
    out.sort();
    return out;
}
