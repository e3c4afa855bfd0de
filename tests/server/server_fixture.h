#pragma once

#include "server_clock.h"
#include "server_options.h"
#include "store.h"
#include "velmora_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

// A clock that stands still until a test moves it.
class ManualServerClock final : public velmora::server::ServerClock {
public:
    QDateTime now() const override { return m_now; }
    void advanceSeconds(qint64 seconds) { m_now = m_now.addSecs(seconds); }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now = QDateTime(QDate(2024, 5, 6), QTime(9, 0), Qt::UTC);
};

// A JSON value as text, for comparisons: a string as it is, anything else in its JSON form.
inline QString jsonText(const nlohmann::ordered_json &value) {
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

struct HttpResult {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray &name) const;
    QList<QByteArray> headerValues(const QByteArray &name) const;
    nlohmann::ordered_json json() const; // a JSON object, or null when the body is not one
    QString message() const;
    nlohmann::ordered_json data() const;
};

struct FormPart {
    QByteArray name;
    QByteArray value;
    std::optional<QByteArray> fileName;
    QByteArray contentType;
};

// One server over a fresh data folder, on a free loopback port, in this process; plus an HTTP
// client whose cookie jar plays the browser.
class ServerFixture {
public:
    using Json = nlohmann::ordered_json;
    using Fields = QList<QPair<QString, QString>>;

    explicit ServerFixture(const std::function<void(velmora::server::ServerOptions &)> &adjust = {});
    ~ServerFixture();

    QTemporaryDir dir;
    ManualServerClock clock;
    velmora::server::ServerOptions options;
    std::unique_ptr<velmora::server::VelmoraServer> server;
    QString demoPassword;
    QUrl base;
    QNetworkAccessManager browser;

    // Starts (or restarts) the server over the data folder; false when it could not.
    bool start();
    void stop();
    // Stops the server and takes its database back to the form the first version of the server
    // wrote: without the columns and tables added since. False when that failed.
    bool rewindDatabase();
    velmora::server::Store &store() { return server->core().store(); }

    // `target` is a path on the server or an absolute URL.
    HttpResult send(const QByteArray &method, const QString &target, const QByteArray &body = {},
                    const QList<QPair<QByteArray, QByteArray>> &headers = {},
                    QNetworkAccessManager *via = nullptr);
    HttpResult get(const QString &target, const QString &token = {});
    HttpResult postJson(const QString &path, const QByteArray &body, const QString &token = {});
    HttpResult postJson(const QString &path, const Json &body, const QString &token = {});
    HttpResult postForm(const QString &path, const Fields &fields, QNetworkAccessManager *via = nullptr);
    HttpResult postMultipart(const QString &path, const QList<FormPart> &parts, const QString &token,
                             const QList<QPair<QByteArray, QByteArray>> &headers = {});

    // The value of the hidden "csrf" field of a page.
    static QString formToken(const QByteArray &page);
    // Signs the browser in on the server's pages; true on success.
    bool pageLogin(const QString &username, const QString &password, QNetworkAccessManager *via = nullptr);

    struct DeviceCodes {
        QString deviceCode;
        QString userCode;
    };
    DeviceCodes initSignIn(const QString &deviceName = QStringLiteral("Test laptop"));
    // Opens the verification page (signing in first when needed) and presses a button.
    HttpResult decide(const QString &userCode, const QString &decision);
    HttpResult poll(const QString &deviceCode);

    struct Tokens {
        QString access;
        QString refresh;
    };
    // Adds Erin, an employee with the password "erin-password"; her record.
    velmora::server::UserRecord insertErin();

    // The whole device sign-in as the demo user; empty tokens when a step failed.
    Tokens signIn();

    QString projectId(const QString &token, int index = 0);
    HttpResult startTimer(const QString &token, const QString &projectId);
    HttpResult uploadScreenshot(const QString &token, const QString &timeLogId, const QByteArray &file,
                                const QByteArray &fileName = "shot.png",
                                const QByteArray &capturedAt = "2024-05-06 11:00:00.000",
                                const QByteArray &activeApp = "Code");

    // A small real PNG image, followed by `padding` more bytes.
    static QByteArray png(int padding = 0);
    static QString bearer(const QString &token) { return QStringLiteral("Bearer ") + token; }
    // Every file under the test's temporary folder, relative to it.
    QStringList filesUnderDir() const;
};
