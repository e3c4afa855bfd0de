#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// What the employer's report page lists for one time log.
struct ReportedTimeLog {
    QString id;
    QString project;
    QString status; // "running", "paused", "stopped", "submitted"
    int screenshots = 0;
    int activitySamples = 0;
};

// One activity sample as the report's time-log page shows it.
struct ReportedActivity {
    QString activeApp;
    qint64 keyboardStrokes = 0;
    qint64 mouseClicks = 0;
    qint64 mouseScrolls = 0;
    qint64 mouseMovements = 0;
};

struct ReportedTimeLogDetails {
    QStringList screenshotIds;
    QList<ReportedActivity> activities;
};

// The reference server seen from outside, over HTTP: its read-only report pages (signed in with
// the demo account, which is also the employer's), its device approval page, and its JSON API
// with a token of the test's own device sign-in. Every call waits for its answer while the event
// loop keeps running, so the application goes on meanwhile. A failed call gives back nothing
// and says why in lastError().
class ServerWebClient {
public:
    using Json = nlohmann::ordered_json;

    ServerWebClient(QString baseUrl, QString username, QString password);

    QString lastError() const { return m_lastError; }

    // The report, newest time log first.
    std::optional<QList<ReportedTimeLog>> timeLogs();
    std::optional<ReportedTimeLog> timeLog(const QString &id);
    std::optional<ReportedTimeLogDetails> details(const QString &timeLogId);
    // The stored image file of one screenshot, as the report serves it.
    std::optional<QByteArray> screenshot(const QString &screenshotId);

    // The JSON API as the demo user; the first call signs a device of its own in (approved on the
    // server's page). Gives back the answer's "data" member.
    std::optional<Json> api(const QByteArray &method, const QString &path, const Json &body = Json());

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray location;
    };

    std::optional<Answer> send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                               const QByteArray &contentType = {}, const QString &token = {});
    // A page behind the site's sign-in; signs in first when the server asks for it (after a
    // restart every page session is gone).
    std::optional<Answer> page(const QString &path);
    bool signIn(const QByteArray &loginPage, const QString &next, const QString &code);
    bool approve(const QString &userCode);
    std::optional<QString> deviceSignIn();
    bool fail(const QString &why);

    QString m_base;
    QString m_username;
    QString m_password;
    QNetworkAccessManager m_network;
    QString m_token;
    QString m_lastError;
};
