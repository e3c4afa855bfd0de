#pragma once

#include "http_types.h"
#include "jwt_signer.h"
#include "login_throttle.h"
#include "server_clock.h"
#include "server_options.h"
#include "store.h"
#include "web_sessions.h"

#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora::server {

// A request the server refuses: the status and the message the answer carries.
class RequestError : public std::runtime_error {
public:
    RequestError(int status, const QString &message)
        : std::runtime_error(message.toStdString()), m_status(status), m_message(message) {}
    int status() const { return m_status; }
    const QString &message() const { return m_message; }

private:
    int m_status;
    QString m_message;
};

// The whole server apart from the sockets: the REST API of the desktop application, the device
// sign-in pages and the employer's read-only pages, over the data folder.
class ServerCore {
public:
    static constexpr const char *demoUsername = "demo";
    static constexpr const char *databaseFileName = "velmora.sqlite";
    static constexpr const char *signingKeyFileName = "jwt-signing-key";
    static constexpr const char *screenshotDirName = "screenshots";
    // A device code is kept this long after it expired, so that a late poll still hears
    // "expired" rather than "not valid".
    static constexpr qint64 deviceCodeRetentionMs = 24 * 3600 * 1000;
    // The largest form the server's pages accept.
    static constexpr qint64 maxFormBytes = 64 * 1024;
    // How long the answer to an upload sent with an Idempotency-Key is kept: as long as a timer
    // call may come late, since the application holds its uploads as long.
    static constexpr qint64 idempotencyKeyRetentionMs = 7LL * 24 * 3600 * 1000;

    ServerCore(ServerOptions options, const ServerClock &clock);
    ~ServerCore();

    // Opens the data folder, creating it on first use together with the demo account and its
    // projects. Gives back the demo account's password when it was just created: it is stored
    // only as a hash, so this is the one moment it can be shown.
    std::optional<QString> open();
    void setBaseUrl(const QUrl &url) { m_baseUrl = url; }
    QUrl baseUrl() const { return m_baseUrl; }

    HttpResponse handle(const HttpRequest &request);
    // Looks at a request before its body is read: the refusal when its Host is not one of this
    // server's names (a page elsewhere that had a name of its own point at this machine), when it
    // has no usable length, or when the length it declares is over the limit of its endpoint.
    std::optional<HttpResponse> screen(const RequestHead &head, const QHostAddress &localAddress,
                                       quint16 localPort) const;
    // Deletes the refresh tokens that have expired (revoked or not: once expired, a token is
    // refused whatever else is known about it) and the device codes past their retention.
    void pruneExpired();

    // How a typed password is checked against a stored hash; it runs on a worker thread.
    using PasswordCheck = std::function<bool(const QString &password, const PasswordHash &stored)>;
    void setPasswordCheck(PasswordCheck check) { m_passwordCheck = std::move(check); }

    Store &store() { return *m_store; }
    const ServerOptions &options() const { return m_options; }
    QString screenshotDir() const;

private:
    using json = nlohmann::ordered_json;
    using Handler = HttpResponse (ServerCore::*)(const HttpRequest &);

    std::optional<QString> createDemoData();
    HttpResponse routeApi(const HttpRequest &request);
    HttpResponse routeWeb(const HttpRequest &request);

    // A refusal as the endpoint's kind of client reads it: the JSON envelope under /api/, a page
    // elsewhere.
    HttpResponse errorAnswer(const QString &path, int status, const QString &message) const;
    bool isOwnHost(const QByteArray &host, const QHostAddress &localAddress, quint16 localPort) const;
    // The JSON envelope every API answer shares.
    HttpResponse apiAnswer(int status, const QString &message, std::optional<json> data = std::nullopt) const;
    json jsonBody(const HttpRequest &request) const;
    UserRecord authenticate(const HttpRequest &request);
    struct IssuedTokens {
        QString accessToken;
        QString refreshToken;
    };
    // `replaces`: the hash of the refresh token the new pair is given for.
    IssuedTokens issueTokens(const QString &userId, const QString &sessionId,
                             const QByteArray &replaces = {});
    // Whether `record`, a refresh token that was already replaced, may still be answered with a new
    // pair: it comes back within the grace window after its replacement, and that replacement was
    // not used yet (its answer may never have arrived).
    bool mayRepeat(const RefreshTokenRecord &record, const QByteArray &tokenHash, qint64 now);
    // Revokes every refresh token of the sign-in session `reused` belongs to.
    void endSignInSession(const RefreshTokenRecord &reused, qint64 now);
    json timeLogJson(const TimeLogRecord &log) const;
    // The Idempotency-Key an upload came with; nothing without one, 400 for one that is not valid.
    std::optional<QString> idempotencyKey(const HttpRequest &request) const;
    // The answer the upload `key` names was given before, given again; nothing when the key is new.
    // A key that was used on another endpoint is refused (422).
    std::optional<HttpResponse> earlierAnswer(const HttpRequest &request, const QString &userId,
                                              const std::optional<QString> &key);
    // Keeps `answer` for `key`; called in the transaction that stores the upload, so that the two
    // are kept together or not at all.
    void keepAnswer(const HttpRequest &request, const QString &userId, const std::optional<QString> &key,
                    const HttpResponse &answer);

    // api_routes.cpp
    HttpResponse deviceInit(const HttpRequest &request);
    HttpResponse devicePoll(const HttpRequest &request);
    HttpResponse refreshTokens(const HttpRequest &request);
    HttpResponse profile(const HttpRequest &request);
    HttpResponse projects(const HttpRequest &request);
    HttpResponse trackingStart(const HttpRequest &request);
    HttpResponse trackingPause(const HttpRequest &request);
    HttpResponse trackingResume(const HttpRequest &request);
    HttpResponse trackingStop(const HttpRequest &request);
    HttpResponse trackingSubmit(const HttpRequest &request);
    HttpResponse trackingActivities(const HttpRequest &request);
    HttpResponse trackingScreenshot(const HttpRequest &request);

    // web_routes.cpp
    struct Visit {
        QByteArray cookie;
        bool newCookie = false;
        std::optional<UserRecord> user;
    };
    Visit visit(const HttpRequest &request);
    HttpResponse finish(HttpResponse response, const Visit &visit) const;
    HttpResponse loginPage(Visit &visit, int status, const QString &next, const QString &code,
                           const QString &error = {});
    HttpResponse homePage(const HttpRequest &request);
    HttpResponse devicePage(const HttpRequest &request);
    HttpResponse login(const HttpRequest &request);
    HttpResponse deviceDecision(const HttpRequest &request);
    HttpResponse logout(const HttpRequest &request);
    HttpResponse adminPage(const HttpRequest &request);
    HttpResponse adminTimeLogPage(const HttpRequest &request, const QString &id);
    HttpResponse adminScreenshot(const HttpRequest &request, const QString &id);
    QString logoutForm(Visit &visit);

    HttpResponse finishLogin(const HttpRequest &request, const QString &next, const QString &code,
                             const std::optional<UserRecord> &user, bool accepted);

    ServerOptions m_options;
    const ServerClock &m_clock;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<JwtSigner> m_signer;
    WebSessions m_sessions;
    LoginThrottle m_loginThrottle;
    PasswordCheck m_passwordCheck;
    QUrl m_baseUrl;
    // Password hashing runs here, away from the event loop. Destroyed last: it waits for a hash
    // still running.
    QThreadPool m_hashing;
    // Where the results of the hashing come back to (their watchers live here); once it is gone,
    // they are dropped.
    QObject m_resultContext;
};

// An id the server made (8-4-4-4-12 hexadecimal), lower-cased; empty when `text` is not one.
QString normalizedId(const QString &text);

} // namespace velmora::server
