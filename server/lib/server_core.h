#pragma once

#include "http_types.h"
#include "jwt_signer.h"
#include "server_clock.h"
#include "server_options.h"
#include "store.h"
#include "web_sessions.h"

#include <QUrl>

#include <nlohmann/json.hpp>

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

    ServerCore(ServerOptions options, const ServerClock &clock);
    ~ServerCore();

    // Opens the data folder, creating it on first use together with the demo account and its
    // projects. Gives back the demo account's password when it was just created: it is stored
    // only as a hash, so this is the one moment it can be shown.
    std::optional<QString> open();
    void setBaseUrl(const QUrl &url) { m_baseUrl = url; }
    QUrl baseUrl() const { return m_baseUrl; }

    HttpResponse handle(const HttpRequest &request);

    Store &store() { return *m_store; }
    const ServerOptions &options() const { return m_options; }
    QString screenshotDir() const;

private:
    using json = nlohmann::ordered_json;
    using Handler = HttpResponse (ServerCore::*)(const HttpRequest &);

    std::optional<QString> createDemoData();
    HttpResponse routeApi(const HttpRequest &request);
    HttpResponse routeWeb(const HttpRequest &request);

    // The JSON envelope every API answer shares.
    HttpResponse apiAnswer(int status, const QString &message, std::optional<json> data = std::nullopt) const;
    json jsonBody(const HttpRequest &request) const;
    UserRecord authenticate(const HttpRequest &request);
    struct IssuedTokens {
        QString accessToken;
        QString refreshToken;
    };
    IssuedTokens issueTokens(const QString &userId, const QString &sessionId);
    json timeLogJson(const TimeLogRecord &log) const;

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

    ServerOptions m_options;
    const ServerClock &m_clock;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<JwtSigner> m_signer;
    WebSessions m_sessions;
    QUrl m_baseUrl;
};

// An id the server made (8-4-4-4-12 hexadecimal), lower-cased; empty when `text` is not one.
QString normalizedId(const QString &text);

} // namespace velmora::server
