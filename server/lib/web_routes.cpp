// The server's own pages: the device sign-in page and the employer's read-only report.
#include "html.h"
#include "secrets.h"
#include "server_core.h"
#include "server_log.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace velmora::server {
namespace {

QString localTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString duration(qint64 ms) {
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString fullName(const UserRecord &user) {
    return (user.firstName + QLatin1Char(' ') + user.lastName).trimmed();
}

QList<QPair<QString, QString>> readForm(const HttpRequest &request) {
    if (request.body.size() > ServerCore::maxFormBytes)
        throw RequestError(413, QStringLiteral("The form is too large"));
    return parseFormBody(request.body);
}

HttpResponse redirect(const QString &location) {
    HttpResponse response;
    response.status = 303;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "See " + location.toUtf8() + '\n';
    response.withHeader("Location", location.toUtf8()).withHeader("Cache-Control", "no-store");
    return response;
}

QString card(const QString &content) {
    return QStringLiteral("<div class=\"card\">") + content + QStringLiteral("</div>");
}

// Where a sign-in leads: one of the fixed pages, never an address the form names.
QString afterLogin(const QString &next, const QString &code) {
    if (next == QLatin1String("admin"))
        return QStringLiteral("/admin");
    const QString normalized = secrets::normalizeUserCode(code);
    return normalized.isEmpty() ? QStringLiteral("/device") : QStringLiteral("/device?code=") + normalized;
}

QString codeEntryForm(const QString &message) {
    return card(QStringLiteral("<h1>Sign in a device</h1>") + message +
                QStringLiteral("<form method=\"get\" action=\"/device\">"
                               "<label for=\"code\">Code shown in the Velmora app</label>"
                               "<input id=\"code\" name=\"code\" type=\"text\" autocomplete=\"off\" "
                               "placeholder=\"BCDF-GHJK\" required>"
                               "<div><button type=\"submit\">Continue</button></div></form>"));
}

} // namespace

ServerCore::Visit ServerCore::visit(const HttpRequest &request) {
    Visit out;
    if (const std::optional<QByteArray> cookie = request.cookie(WebSessions::cookieName)) {
        if (const std::optional<QString> userId = m_sessions.userOf(*cookie)) {
            out.cookie = *cookie;
            if (!userId->isEmpty())
                out.user = m_store->userById(*userId);
            return out;
        }
    }
    out.cookie = m_sessions.create(QString());
    out.newCookie = true;
    return out;
}

HttpResponse ServerCore::finish(HttpResponse response, const Visit &visit) const {
    if (visit.newCookie)
        response.withHeader("Set-Cookie", WebSessions::setCookieHeader(visit.cookie));
    return response;
}

HttpResponse ServerCore::loginPage(Visit &visit, int status, const QString &next, const QString &code,
                                   const QString &error) {
    const QString purpose =
        next == QLatin1String("admin")
            ? QStringLiteral("Sign in to see your team's time logs.")
            : QStringLiteral("Sign in to connect the Velmora desktop app to your account.");
    QString body = QStringLiteral("<h1>Sign in</h1><p>") + html::escape(purpose) + QStringLiteral("</p>");
    if (!error.isEmpty())
        body += QStringLiteral("<p class=\"error\" role=\"alert\">") + html::escape(error) +
                QStringLiteral("</p>");
    body += QStringLiteral("<form method=\"post\" action=\"/login\">") +
            html::hidden(QStringLiteral("csrf"), m_sessions.issueFormToken(visit.cookie)) +
            html::hidden(QStringLiteral("next"),
                         next == QLatin1String("admin") ? next : QStringLiteral("device")) +
            html::hidden(QStringLiteral("code"), secrets::normalizeUserCode(code)) +
            QStringLiteral("<label for=\"username\">User name</label>"
                           "<input id=\"username\" name=\"username\" type=\"text\" autocomplete=\"username\" "
                           "required autofocus>"
                           "<label for=\"password\">Password</label>"
                           "<input id=\"password\" name=\"password\" type=\"password\" "
                           "autocomplete=\"current-password\" required>"
                           "<div><button type=\"submit\">Sign in</button></div></form>");
    return finish(html::page(status, QStringLiteral("Sign in"), card(body)), visit);
}

QString ServerCore::logoutForm(Visit &visit) {
    return QStringLiteral("<form class=\"inline\" method=\"post\" action=\"/logout\">") +
           html::hidden(QStringLiteral("csrf"), m_sessions.issueFormToken(visit.cookie)) +
           QStringLiteral("<button type=\"submit\">Sign out</button></form>");
}

HttpResponse ServerCore::routeWeb(const HttpRequest &request) {
    const QString &path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (path == QLatin1String("/") && get)
        return homePage(request);
    if (path == QLatin1String("/device") && get)
        return devicePage(request);
    if (path == QLatin1String("/login") && post)
        return login(request);
    if (path == QLatin1String("/device/decision") && post)
        return deviceDecision(request);
    if (path == QLatin1String("/logout") && post)
        return logout(request);
    if (path == QLatin1String("/admin") && get)
        return adminPage(request);
    static const QString timeLogPrefix = QStringLiteral("/admin/time-logs/");
    static const QString screenshotPrefix = QStringLiteral("/admin/screenshots/");
    if (path.startsWith(timeLogPrefix) && get)
        return adminTimeLogPage(request, path.mid(timeLogPrefix.size()));
    if (path.startsWith(screenshotPrefix) && get)
        return adminScreenshot(request, path.mid(screenshotPrefix.size()));
    return html::page(404, QStringLiteral("Not found"),
                      card(QStringLiteral("<h1>There is no such page</h1>")));
}

HttpResponse ServerCore::homePage(const HttpRequest &) {
    return html::page(200, QStringLiteral("Velmora"),
                      card(QStringLiteral("<h1>Velmora reference server</h1><ul>"
                                          "<li><a href=\"/device\">Sign in a device</a></li>"
                                          "<li><a href=\"/admin\">Time logs of the team</a></li></ul>")));
}

HttpResponse ServerCore::devicePage(const HttpRequest &request) {
    Visit v = visit(request);
    const QString typed = request.query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!v.user)
        return loginPage(v, 200, QStringLiteral("device"), typed);
    const QString code = secrets::normalizeUserCode(typed);
    if (code.isEmpty()) {
        const QString message =
            typed.isEmpty()
                ? QString()
                : QStringLiteral("<p class=\"error\" role=\"alert\">That is not a code of the form "
                                 "BCDF-GHJK.</p>");
        return finish(
            html::page(200, QStringLiteral("Sign in a device"), codeEntryForm(message), v.user->username), v);
    }
    const std::optional<DeviceCodeRecord> record = m_store->deviceCodeByUserCode(code);
    if (!record || record->status != QLatin1String("pending") || m_clock.nowMs() >= record->expiresAt)
        return finish(
            html::page(200, QStringLiteral("Sign in a device"),
                       codeEntryForm(QStringLiteral("<p class=\"error\" role=\"alert\">The code ") +
                                     html::escape(code) +
                                     QStringLiteral(" is not valid: it is wrong, has expired or was "
                                                    "already used. Start the sign-in again in the app."
                                                    "</p>")),
                       v.user->username),
            v);

    const QString body =
        QStringLiteral("<h1>Sign in on this device?</h1><p>The device <strong>") +
        html::escape(record->deviceName) +
        QStringLiteral("</strong> asks to sign in to the account <strong>") + html::escape(v.user->username) +
        QStringLiteral("</strong>. Approve only if the Velmora app shows this code:</p><p class=\"code\">") +
        html::escape(code) + QStringLiteral("</p><form method=\"post\" action=\"/device/decision\">") +
        html::hidden(QStringLiteral("csrf"), m_sessions.issueFormToken(v.cookie)) +
        html::hidden(QStringLiteral("code"), code) +
        QStringLiteral("<button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
                       "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button></form>");
    return finish(html::page(200, QStringLiteral("Sign in a device"), card(body), v.user->username), v);
}

HttpResponse ServerCore::login(const HttpRequest &request) {
    const auto form = readForm(request);
    const QString next = formValue(form, QStringLiteral("next"));
    const QString code = formValue(form, QStringLiteral("code"));
    // The form token first: a request from another site costs neither a hash nor a count.
    const std::optional<QByteArray> cookie = request.cookie(WebSessions::cookieName);
    if (!cookie || !m_sessions.consumeFormToken(*cookie, formValue(form, QStringLiteral("csrf")))) {
        Visit v = visit(request);
        return loginPage(v, 403, next, code,
                         QStringLiteral("The form had expired or did not come from this site. Please sign in "
                                        "again."));
    }

    const QString username = formValue(form, QStringLiteral("username"));
    const QString password = formValue(form, QStringLiteral("password"));
    const QString address = request.clientAddress(m_options.trustedProxy).toString();
    if (const qint64 wait = m_loginThrottle.secondsToWait(address, username); wait > 0) {
        qCInfo(lcServer) << "A page sign-in was refused: too many failed attempts";
        Visit v = visit(request);
        return loginPage(v, 429, next, code,
                         QStringLiteral("Too many failed sign-ins. Try again in %1 seconds.").arg(wait))
            .withHeader("Retry-After", QByteArray::number(wait));
    }

    const std::optional<UserRecord> user =
        username.size() <= 200 ? m_store->userByUsername(username) : std::optional<UserRecord>();
    // The hash takes a good part of a second at full strength: it runs on a worker, and the
    // answer is made back here once it is known.
    m_loginThrottle.started(address, username);
    const PasswordCheck check = m_passwordCheck;
    const std::optional<PasswordHash> stored =
        user ? std::optional<PasswordHash>(user->password) : std::nullopt;
    QFuture<bool> verdict = QtConcurrent::run(&m_hashing, [check, password, stored] {
        if (stored)
            return check(password, *stored);
        PasswordHasher::burnEquivalentTime(password);
        return false;
    });
    // The answer is made back here once the verdict is known. A watcher on this thread hands the
    // verdict over: a continuation attached with then() and this context crashed now and then
    // under load (Qt 6.4), inside the promise of its own answer.
    auto answer = std::make_shared<QPromise<HttpResponse>>();
    answer->start();
    HttpResponse pending;
    pending.later = std::make_shared<QFuture<HttpResponse>>(answer->future());
    auto *watcher = new QFutureWatcher<bool>(&m_resultContext);
    QObject::connect(watcher, &QFutureWatcherBase::finished, &m_resultContext,
                     [this, watcher, answer, request, next, code, user, address, username] {
                         watcher->deleteLater();
                         const QFuture<bool> done = watcher->future();
                         const bool accepted = done.isValid() && done.resultCount() > 0 && done.result();
                         m_loginThrottle.finished(address, username, accepted);
                         HttpResponse out;
                         try {
                             out = finishLogin(request, next, code, user, accepted);
                         } catch (const RequestError &refused) {
                             out = errorAnswer(request.path, refused.status(), refused.message());
                         } catch (const std::exception &failure) {
                             qCCritical(lcServer) << "Sign-in failed:" << failure.what();
                             out = errorAnswer(request.path, 500,
                                               QStringLiteral("The server ran into a problem"));
                         }
                         answer->addResult(out);
                         answer->finish();
                     });
    watcher->setFuture(verdict);
    return pending;
}

HttpResponse ServerCore::finishLogin(const HttpRequest &request, const QString &next, const QString &code,
                                     const std::optional<UserRecord> &user, bool accepted) {
    if (!user || !accepted) {
        qCInfo(lcServer) << "A page sign-in was refused";
        Visit v = visit(request);
        return loginPage(v, 401, next, code, QStringLiteral("The user name or the password is wrong."));
    }
    // A new session on sign-in, so a session id known before it is worth nothing after.
    if (const std::optional<QByteArray> cookie = request.cookie(WebSessions::cookieName))
        m_sessions.remove(*cookie);
    const QByteArray signedIn = m_sessions.create(user->id);
    return redirect(afterLogin(next, code)).withHeader("Set-Cookie", WebSessions::setCookieHeader(signedIn));
}

HttpResponse ServerCore::deviceDecision(const HttpRequest &request) {
    const auto form = readForm(request);
    const std::optional<QByteArray> cookie = request.cookie(WebSessions::cookieName);
    const std::optional<QString> userId = cookie ? m_sessions.userOf(*cookie) : std::nullopt;
    if (!userId || userId->isEmpty())
        throw RequestError(403, QStringLiteral("Sign in first, then open the link from the app again."));
    if (!m_sessions.consumeFormToken(*cookie, formValue(form, QStringLiteral("csrf"))))
        throw RequestError(403,
                           QStringLiteral("The form had expired or did not come from this site. Open the "
                                          "link from the app again."));
    const std::optional<UserRecord> user = m_store->userById(*userId);
    if (!user)
        throw RequestError(403, QStringLiteral("Sign in first, then open the link from the app again."));

    const QString code = secrets::normalizeUserCode(formValue(form, QStringLiteral("code")));
    const QString decision = formValue(form, QStringLiteral("decision"));
    if (decision != QLatin1String("approve") && decision != QLatin1String("deny"))
        throw RequestError(400, QStringLiteral("Choose Approve or Deny."));
    const std::optional<DeviceCodeRecord> record =
        code.isEmpty() ? std::nullopt : m_store->deviceCodeByUserCode(code);
    const bool approve = decision == QLatin1String("approve");
    if (!record || m_clock.nowMs() >= record->expiresAt ||
        !m_store->moveDeviceCode(record->id, QStringLiteral("pending"),
                                 approve ? QStringLiteral("approved") : QStringLiteral("denied"), user->id))
        throw RequestError(409,
                           QStringLiteral("This code is not valid any more: it has expired or was already "
                                          "used. Start the sign-in again in the app."));

    Visit v{*cookie, false, user};
    const QString body =
        approve ? QStringLiteral("<h1>Device approved</h1><p>You can go back to the Velmora app: it finishes "
                                 "signing in by itself.</p>")
                : QStringLiteral("<h1>Sign-in denied</h1><p>The device was not signed in.</p>");
    qCInfo(lcServer).noquote() << QStringLiteral("A device sign-in was %1 by %2")
                                      .arg(approve ? QStringLiteral("approved") : QStringLiteral("denied"),
                                           user->username);
    return html::page(200, approve ? QStringLiteral("Device approved") : QStringLiteral("Sign-in denied"),
                      card(body + logoutForm(v)), user->username);
}

HttpResponse ServerCore::logout(const HttpRequest &request) {
    const auto form = readForm(request);
    const std::optional<QByteArray> cookie = request.cookie(WebSessions::cookieName);
    if (!cookie || !m_sessions.consumeFormToken(*cookie, formValue(form, QStringLiteral("csrf"))))
        throw RequestError(403, QStringLiteral("The form had expired or did not come from this site."));
    m_sessions.remove(*cookie);
    return redirect(QStringLiteral("/")).withHeader("Set-Cookie", WebSessions::clearCookieHeader());
}

HttpResponse ServerCore::adminPage(const HttpRequest &request) {
    Visit v = visit(request);
    if (!v.user)
        return loginPage(v, 200, QStringLiteral("admin"), {});
    if (!v.user->isAdmin)
        throw RequestError(403, QStringLiteral("This page is for the employer's account."));

    const qint64 now = m_clock.nowMs();
    QString body =
        card(QStringLiteral("<h1>Time logs</h1><p>What the desktop app has sent, newest first.</p>") +
             logoutForm(v));
    for (const UserRecord &user : m_store->users()) {
        QString rows;
        for (const TimeLogSummary &s : m_store->timeLogSummariesOf(user.id, 200)) {
            const QString average =
                s.averageActivityPercent
                    ? QString::number(*s.averageActivityPercent, 'f', 0) + QLatin1Char('%')
                    : QStringLiteral("-");
            rows += QStringLiteral("<tr><td>") + html::escape(localTime(s.log.startedAt)) +
                    QStringLiteral("</td><td>") +
                    (s.log.endedAt ? html::escape(localTime(*s.log.endedAt)) : QStringLiteral("-")) +
                    QStringLiteral("</td><td>") + html::escape(s.log.projectName) +
                    QStringLiteral("</td><td>") + html::escape(s.log.status) + QStringLiteral("</td><td>") +
                    html::escape(duration(s.log.trackedMs(now))) + QStringLiteral("</td><td>") +
                    QString::number(s.screenshotCount) + QStringLiteral("</td><td>") +
                    QString::number(s.activityCount) + QStringLiteral("</td><td>") + html::escape(average) +
                    QStringLiteral("</td><td><a href=\"/admin/time-logs/") + html::escape(s.log.id) +
                    QStringLiteral("\">Details</a></td></tr>");
        }
        if (rows.isEmpty())
            rows = QStringLiteral("<tr><td colspan=\"9\">No time logs yet.</td></tr>");
        body +=
            card(QStringLiteral("<h2>") + html::escape(fullName(user)) + QStringLiteral(" (") +
                 html::escape(user.username) +
                 QStringLiteral(")</h2><table><thead><tr><th>Started</th><th>Ended</th><th>Project</th>"
                                "<th>Status</th><th>Tracked</th><th>Screenshots</th><th>Activity samples</th>"
                                "<th>Average activity</th><th></th></tr></thead><tbody>") +
                 rows + QStringLiteral("</tbody></table>"));
    }
    return finish(html::page(200, QStringLiteral("Time logs"), body, v.user->username), v);
}

HttpResponse ServerCore::adminTimeLogPage(const HttpRequest &request, const QString &rawId) {
    Visit v = visit(request);
    if (!v.user)
        return loginPage(v, 200, QStringLiteral("admin"), {});
    if (!v.user->isAdmin)
        throw RequestError(403, QStringLiteral("This page is for the employer's account."));
    const QString id = normalizedId(rawId);
    const std::optional<TimeLogRecord> log = id.isEmpty() ? std::nullopt : m_store->timeLogById(id);
    if (!log)
        throw RequestError(404, QStringLiteral("There is no such time log."));
    const std::optional<UserRecord> owner = m_store->userById(log->userId);

    QString shots;
    for (const ScreenshotRecord &shot : m_store->screenshotsOf(log->id)) {
        QString caption = html::escape(shot.capturedAt);
        if (!shot.timezone.isEmpty())
            caption += QStringLiteral(" (") + html::escape(shot.timezone) + QLatin1Char(')');
        if (!shot.activeApp.isEmpty())
            caption += QStringLiteral("<br>") + html::escape(shot.activeApp);
        shots += QStringLiteral("<figure><img src=\"/admin/screenshots/") + html::escape(shot.id) +
                 QStringLiteral("\" alt=\"Screenshot captured at ") + html::escape(shot.capturedAt) +
                 QStringLiteral("\"><figcaption>") + caption + QStringLiteral("</figcaption></figure>");
    }
    if (shots.isEmpty())
        shots = QStringLiteral("<p>No screenshots.</p>");

    QString rows;
    for (const ActivityRecord &a : m_store->activitiesOf(log->id)) {
        const QString cells[] = {localTime(a.windowStart),
                                 localTime(a.windowEnd),
                                 a.activeApp,
                                 a.activeWindowTitle,
                                 a.activeUrl,
                                 QString::number(a.keyboardStrokes),
                                 QString::number(a.mouseClicks),
                                 QString::number(a.mouseScrolls),
                                 QString::number(a.mouseMovements),
                                 QString::number(a.activityPercent) + QLatin1Char('%')};
        rows += QStringLiteral("<tr>");
        for (const QString &cell : cells)
            rows += QStringLiteral("<td>") + html::escape(cell) + QStringLiteral("</td>");
        rows += QStringLiteral("</tr>");
    }
    if (rows.isEmpty())
        rows = QStringLiteral("<tr><td colspan=\"10\">No activity samples.</td></tr>");

    const QString heading = QStringLiteral("<p><a href=\"/admin\">All time logs</a></p><h1>") +
                            html::escape(log->projectName) + QStringLiteral("</h1><p>") +
                            html::escape(owner ? fullName(*owner) : QString()) + QStringLiteral(", ") +
                            html::escape(localTime(log->startedAt)) + QStringLiteral(" to ") +
                            (log->endedAt ? html::escape(localTime(*log->endedAt)) : QStringLiteral("now")) +
                            QStringLiteral(", ") + html::escape(log->status) + QStringLiteral(", tracked ") +
                            html::escape(duration(log->trackedMs(m_clock.nowMs()))) + QStringLiteral("</p>");
    const QString body =
        card(heading) +
        card(QStringLiteral("<h2>Screenshots</h2><div class=\"shots\">") + shots + QStringLiteral("</div>")) +
        card(QStringLiteral("<h2>Activity</h2><table><thead><tr><th>From</th><th>To</th><th>Application</th>"
                            "<th>Window</th><th>Address</th><th>Keys</th><th>Clicks</th><th>Scrolls</th>"
                            "<th>Movements</th><th>Activity</th></tr></thead><tbody>") +
             rows + QStringLiteral("</tbody></table>"));
    return finish(html::page(200, QStringLiteral("Time log"), body, v.user->username), v);
}

HttpResponse ServerCore::adminScreenshot(const HttpRequest &request, const QString &rawId) {
    const std::optional<QByteArray> cookie = request.cookie(WebSessions::cookieName);
    const std::optional<QString> userId = cookie ? m_sessions.userOf(*cookie) : std::nullopt;
    const std::optional<UserRecord> user =
        userId && !userId->isEmpty() ? m_store->userById(*userId) : std::optional<UserRecord>();
    if (!user || !user->isAdmin)
        throw RequestError(403, QStringLiteral("Sign in with the employer's account to see screenshots."));
    const QString id = normalizedId(rawId);
    const std::optional<ScreenshotRecord> shot = id.isEmpty() ? std::nullopt : m_store->screenshotById(id);
    // The stored name is the server's own; it is checked again so that no stored text can ever
    // lead outside the screenshot folder.
    static const QRegularExpression ownName(QStringLiteral("^[0-9a-f-]{36}\\.png$"));
    if (!shot || !ownName.match(shot->fileName).hasMatch())
        throw RequestError(404, QStringLiteral("There is no such screenshot."));
    QFile file(screenshotDir() + QLatin1Char('/') + shot->fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw RequestError(404, QStringLiteral("The screenshot file is missing."));
    HttpResponse response;
    response.contentType = "image/png";
    response.body = file.readAll();
    response.withHeader("X-Content-Type-Options", "nosniff").withHeader("Cache-Control", "private, no-store");
    return response;
}

} // namespace velmora::server
