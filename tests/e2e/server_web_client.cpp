#include "server_web_client.h"

#include "event_wait.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace {
constexpr int requestTimeoutMs = 20000;
const QByteArray formType = "application/x-www-form-urlencoded";

QByteArray formBody(const QList<QPair<QString, QString>> &fields) {
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// The value of a hidden form field on a page the server wrote (it escapes what it shows).
QString hiddenValue(const QByteArray &page, const QString &name) {
    const QRegularExpression field(QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"([^\"]*)\">")
                                       .arg(QRegularExpression::escape(name)));
    return field.match(QString::fromUtf8(page)).captured(1);
}

bool isLoginPage(const QByteArray &page) {
    return page.contains("<form method=\"post\" action=\"/login\">");
}
} // namespace

ServerWebClient::ServerWebClient(QString baseUrl, QString username, QString password)
    : m_base(std::move(baseUrl)), m_username(std::move(username)), m_password(std::move(password)) {}

bool ServerWebClient::fail(const QString &why) {
    m_lastError = why;
    return false;
}

std::optional<ServerWebClient::Answer> ServerWebClient::send(const QByteArray &method, const QString &path,
                                                             const QByteArray &body,
                                                             const QByteArray &contentType,
                                                             const QString &token) {
    QNetworkRequest request(QUrl(m_base + path));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(requestTimeoutMs);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QPointer<QNetworkReply> reply = m_network.sendCustomRequest(request, method, body);
    const bool answered =
        waitUntil([&reply] { return !reply || reply->isFinished(); }, requestTimeoutMs + 1000);
    if (!answered || !reply) {
        fail(QStringLiteral("%1 %2: no answer").arg(QString::fromLatin1(method), path));
        delete reply;
        return std::nullopt;
    }
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.location = reply->rawHeader("Location");
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();
    if (answer.status == 0) {
        fail(QStringLiteral("%1 %2: %3 (%4)")
                 .arg(QString::fromLatin1(method), path, errorText)
                 .arg(int(error)));
        return std::nullopt;
    }
    return answer;
}

bool ServerWebClient::signIn(const QByteArray &loginPage, const QString &next, const QString &code) {
    const QString csrf = hiddenValue(loginPage, QStringLiteral("csrf"));
    if (csrf.isEmpty())
        return fail(QStringLiteral("the sign-in page has no form token"));
    const QByteArray body = formBody({{QStringLiteral("csrf"), csrf},
                                      {QStringLiteral("next"), next},
                                      {QStringLiteral("code"), code},
                                      {QStringLiteral("username"), m_username},
                                      {QStringLiteral("password"), m_password}});
    const std::optional<Answer> answer = send("POST", QStringLiteral("/login"), body, formType);
    if (!answer)
        return false;
    if (answer->status != 303)
        return fail(QStringLiteral("the site's sign-in answered %1").arg(answer->status));
    return true;
}

std::optional<ServerWebClient::Answer> ServerWebClient::page(const QString &path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<Answer> answer = send("GET", path);
        if (!answer)
            return std::nullopt;
        if (!isLoginPage(answer->body)) {
            if (answer->status != 200) {
                fail(QStringLiteral("GET %1 answered %2").arg(path).arg(answer->status));
                return std::nullopt;
            }
            return answer;
        }
        if (attempt > 0 || !signIn(answer->body, QStringLiteral("admin"), QString()))
            break;
    }
    if (m_lastError.isEmpty())
        fail(QStringLiteral("GET %1 still asks to sign in").arg(path));
    return std::nullopt;
}

std::optional<QList<ReportedTimeLog>> ServerWebClient::timeLogs() {
    m_lastError.clear();
    const std::optional<Answer> answer = page(QStringLiteral("/admin"));
    if (!answer)
        return std::nullopt;
    // Started, ended, project, status, tracked, screenshots, activity samples, average, link.
    static const QRegularExpression row(QStringLiteral(
        "<tr><td>[^<]*</td><td>[^<]*</td><td>([^<]*)</td><td>([a-z]+)</td><td>[^<]*</td><td>(\\d+)</td>"
        "<td>(\\d+)</td><td>[^<]*</td><td><a href=\"/admin/time-logs/([0-9a-f-]+)\">Details</a></td></tr>"));
    QList<ReportedTimeLog> logs;
    auto rows = row.globalMatch(QString::fromUtf8(answer->body));
    while (rows.hasNext()) {
        const QRegularExpressionMatch m = rows.next();
        ReportedTimeLog log;
        log.project = m.captured(1);
        log.status = m.captured(2);
        log.screenshots = m.captured(3).toInt();
        log.activitySamples = m.captured(4).toInt();
        log.id = m.captured(5);
        logs.append(log);
    }
    return logs;
}

std::optional<ReportedTimeLog> ServerWebClient::timeLog(const QString &id) {
    const std::optional<QList<ReportedTimeLog>> logs = timeLogs();
    if (!logs)
        return std::nullopt;
    for (const ReportedTimeLog &log : *logs) {
        if (log.id == id)
            return log;
    }
    fail(QStringLiteral("the report lists no time log %1").arg(id));
    return std::nullopt;
}

std::optional<ReportedTimeLogDetails> ServerWebClient::details(const QString &timeLogId) {
    m_lastError.clear();
    const std::optional<Answer> answer = page(QStringLiteral("/admin/time-logs/") + timeLogId);
    if (!answer)
        return std::nullopt;
    const QString text = QString::fromUtf8(answer->body);
    ReportedTimeLogDetails out;
    static const QRegularExpression image(QStringLiteral("<img src=\"/admin/screenshots/([0-9a-f-]+)\""));
    auto images = image.globalMatch(text);
    while (images.hasNext())
        out.screenshotIds.append(images.next().captured(1));
    // From, to, application, window, address, keys, clicks, scrolls, movements, activity.
    static const QRegularExpression sample(
        QStringLiteral("<tr><td>[^<]*</td><td>[^<]*</td><td>([^<]*)</td><td>[^<]*</td><td>[^<]*</td>"
                       "<td>(\\d+)</td><td>(\\d+)</td><td>(\\d+)</td><td>(\\d+)</td><td>\\d+%</td></tr>"));
    auto samples = sample.globalMatch(text);
    while (samples.hasNext()) {
        const QRegularExpressionMatch m = samples.next();
        ReportedActivity activity;
        activity.activeApp = m.captured(1);
        activity.keyboardStrokes = m.captured(2).toLongLong();
        activity.mouseClicks = m.captured(3).toLongLong();
        activity.mouseScrolls = m.captured(4).toLongLong();
        activity.mouseMovements = m.captured(5).toLongLong();
        out.activities.append(activity);
    }
    return out;
}

std::optional<QByteArray> ServerWebClient::screenshot(const QString &screenshotId) {
    m_lastError.clear();
    const std::optional<Answer> answer = send("GET", QStringLiteral("/admin/screenshots/") + screenshotId);
    if (!answer)
        return std::nullopt;
    if (answer->status != 200) {
        fail(QStringLiteral("screenshot %1 answered %2").arg(screenshotId).arg(answer->status));
        return std::nullopt;
    }
    return answer->body;
}

bool ServerWebClient::approve(const QString &userCode) {
    const QString path = QStringLiteral("/device?code=") + userCode;
    std::optional<Answer> answer = send("GET", path);
    if (!answer)
        return false;
    if (isLoginPage(answer->body)) {
        if (!signIn(answer->body, QStringLiteral("device"), userCode))
            return false;
        answer = send("GET", path);
        if (!answer)
            return false;
    }
    const QString csrf = hiddenValue(answer->body, QStringLiteral("csrf"));
    if (csrf.isEmpty() || !answer->body.contains("value=\"approve\""))
        return fail(QStringLiteral("the device page offers no approval for the code"));
    const QByteArray body = formBody({{QStringLiteral("csrf"), csrf},
                                      {QStringLiteral("code"), userCode},
                                      {QStringLiteral("decision"), QStringLiteral("approve")}});
    answer = send("POST", QStringLiteral("/device/decision"), body, formType);
    if (!answer)
        return false;
    if (answer->status != 200 || !answer->body.contains("<h1>Device approved</h1>"))
        return fail(QStringLiteral("the approval answered %1").arg(answer->status));
    return true;
}

std::optional<QString> ServerWebClient::deviceSignIn() {
    const QByteArray init = QByteArrayLiteral("{\"deviceName\":\"velmora e2e check\"}");
    std::optional<Answer> answer =
        send("POST", QStringLiteral("/api/v1/auth/desktop/init"), init, "application/json");
    if (!answer)
        return std::nullopt;
    const Json started = Json::parse(answer->body.toStdString(), nullptr, false);
    if (answer->status != 200 || !started.contains("data")) {
        fail(QStringLiteral("sign-in init answered %1").arg(answer->status));
        return std::nullopt;
    }
    const Json &data = started["data"];
    const QString userCode = QString::fromStdString(data.value("userCode", std::string()));
    const std::string deviceCode = data.value("deviceCode", std::string());
    if (!approve(userCode))
        return std::nullopt;
    Json poll = Json::object();
    poll["deviceCode"] = deviceCode;
    answer = send("POST", QStringLiteral("/api/v1/auth/desktop/poll"), QByteArray::fromStdString(poll.dump()),
                  "application/json");
    if (!answer)
        return std::nullopt;
    const Json approved = Json::parse(answer->body.toStdString(), nullptr, false);
    const Json *pollData = approved.is_object() && approved.contains("data") ? &approved["data"] : nullptr;
    if (!pollData || pollData->value("status", std::string()) != "approved" ||
        !pollData->contains("accessToken")) {
        fail(QStringLiteral("the poll after the approval did not give a token"));
        return std::nullopt;
    }
    return QString::fromStdString((*pollData)["accessToken"].get<std::string>());
}

std::optional<ServerWebClient::Json> ServerWebClient::api(const QByteArray &method, const QString &path,
                                                          const Json &body) {
    m_lastError.clear();
    if (m_token.isEmpty()) {
        const std::optional<QString> token = deviceSignIn();
        if (!token)
            return std::nullopt;
        m_token = *token;
    }
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    const std::optional<Answer> answer =
        send(method, path, payload, payload.isEmpty() ? QByteArray() : "application/json", m_token);
    if (!answer)
        return std::nullopt;
    const Json parsed = Json::parse(answer->body.toStdString(), nullptr, false);
    if (answer->status < 200 || answer->status >= 300 || !parsed.is_object()) {
        const std::string message =
            parsed.is_object() && parsed.contains("message") && parsed["message"].is_string()
                ? parsed["message"].get<std::string>()
                : std::string();
        fail(QStringLiteral("%1 %2 answered %3 %4")
                 .arg(QString::fromLatin1(method), path)
                 .arg(answer->status)
                 .arg(QString::fromStdString(message)));
        return std::nullopt;
    }
    return parsed.contains("data") ? parsed["data"] : Json();
}
