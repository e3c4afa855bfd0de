#pragma once

#include "password_hasher.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace velmora::server {

struct UserRecord {
    QString id;
    QString username;
    QString email;
    QString firstName;
    QString lastName;
    QString role;
    QString jobTitle;
    QString organizationId;
    bool isAdmin = false;
    PasswordHash password;
    std::optional<qint64> screenshotsPerTenMinutes;
    std::optional<qint64> screenshotIntervalMinutes;
};

struct ProjectRecord {
    QString id;
    QString userId;
    QString name;
    QString description;
    QString status;
};

struct DeviceCodeRecord {
    QString id; // public: given back to the application as "sessionId"
    QString userCode;
    QString deviceName;
    qint64 createdAt = 0;
    qint64 expiresAt = 0;
    int intervalSeconds = 0;
    std::optional<qint64> lastPollAt;
    QString status; // "pending", "approved", "denied", "consumed"
    QString userId; // who approved or denied it
};

struct RefreshTokenRecord {
    QString userId;
    QString sessionId;
    qint64 expiresAt = 0;
    std::optional<qint64> revokedAt;
    QByteArray replaces; // the hash of the token it was issued for; empty for the first of a session
};

struct TimeLogRecord {
    QString id;
    QString userId;
    QString projectId;
    QString projectName;
    QString status; // "running", "paused", "stopped", "submitted"
    qint64 startedAt = 0;
    std::optional<qint64> endedAt;
    std::optional<qint64> pausedAt;
    qint64 pausedMs = 0;
    std::optional<qint64> submittedAt;
    // The latest of its start, pauses, resumes and stop: a call the application sends late is not
    // placed before it.
    qint64 lastEventAt = 0;

    bool isOpen() const { return status == QLatin1String("running") || status == QLatin1String("paused"); }
    // Time tracked up to `now` (or the end), without the pauses.
    qint64 trackedMs(qint64 now) const;
};

struct TimeLogSummary {
    TimeLogRecord log;
    qint64 screenshotCount = 0;
    qint64 activityCount = 0;
    std::optional<double> averageActivityPercent;
};

struct ActivityRecord {
    qint64 windowStart = 0; // ms since the epoch
    qint64 windowEnd = 0;
    QString activeApp;
    QString activeWindowTitle;
    QString activeUrl;
    qint64 keyboardStrokes = 0;
    qint64 mouseClicks = 0;
    qint64 mouseScrolls = 0;
    qint64 mouseMovements = 0;
    qint64 activityPercent = 0;
};

struct ScreenshotRecord {
    QString id;
    QString timeLogId;
    QString fileName;   // chosen by the server, inside the data folder's screenshot directory
    QString capturedAt; // the application's local wall-clock text
    QString activeApp;
    QString timezone;
    qint64 sizeBytes = 0;
    qint64 receivedAt = 0;
};

// The answer the server gave to an upload sent with an Idempotency-Key.
struct KeptAnswer {
    QString endpoint; // the path the upload went to
    int status = 0;
    QByteArray body;
};

// Everything the server keeps, in one SQLite file. Every statement is prepared with bound values:
// nothing a request sends becomes part of SQL text. Failures throw std::runtime_error.
class Store {
public:
    explicit Store(const QString &databasePath);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Runs `work` in one transaction; a throw rolls it back. Called inside another, it joins that one:
    // what it writes is kept or dropped together with the outer work.
    template <typename Work> auto transaction(Work &&work) {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // Users
    void insertUser(const UserRecord &user, qint64 now);
    std::optional<UserRecord> userById(const QString &id);
    std::optional<UserRecord> userByUsername(const QString &username);
    std::vector<UserRecord> users();
    bool hasUsers();
    void setScreenshotSetting(const QString &userId, const QString &column, std::optional<qint64> value);
    void setPassword(const QString &userId, const PasswordHash &password);

    // Projects
    void insertProject(const ProjectRecord &project, qint64 now);
    std::vector<ProjectRecord> projectsOf(const QString &userId);
    std::optional<ProjectRecord> projectOf(const QString &userId, const QString &projectId);

    // Device sign-in
    void insertDeviceCode(const DeviceCodeRecord &record, const QByteArray &codeHash);
    std::optional<DeviceCodeRecord> deviceCodeByHash(const QByteArray &codeHash);
    std::optional<DeviceCodeRecord> deviceCodeByUserCode(const QString &userCode);
    // Moves a code from `from` to `to`; false when it was no longer in `from`.
    bool moveDeviceCode(const QString &id, const QString &from, const QString &to, const QString &userId);
    void recordPoll(const QString &id, qint64 at, int intervalSeconds);
    void deleteDeviceCodesBefore(qint64 expiredBefore);

    // Refresh tokens, kept as hashes
    void insertRefreshToken(const QByteArray &tokenHash, const QString &userId, const QString &sessionId,
                            qint64 createdAt, qint64 expiresAt, const QByteArray &replaces = {});
    std::optional<RefreshTokenRecord> refreshToken(const QByteArray &tokenHash);
    // False when the token was already revoked.
    bool revokeRefreshToken(const QByteArray &tokenHash, qint64 at);
    // Whether a token issued for `tokenHash` is still live (neither revoked nor expired).
    bool hasLiveReplacement(const QByteArray &tokenHash, qint64 now);
    // Revokes the tokens issued for `tokenHash` that are still live; gives their number.
    int revokeReplacementsOf(const QByteArray &tokenHash, qint64 at);
    // Revokes every refresh token of one sign-in session that is still live; gives their number.
    int revokeRefreshTokensOfSession(const QString &sessionId, qint64 at);

    // Upkeep: expired refresh tokens, device codes expired before `now - deviceCodeRetentionMs` and
    // kept answers older than `answerRetentionMs`.
    struct Pruned {
        int refreshTokens = 0;
        int deviceCodes = 0;
        int keptAnswers = 0;
    };
    Pruned pruneExpired(qint64 now, qint64 deviceCodeRetentionMs, qint64 answerRetentionMs);
    qint64 refreshTokenCount();
    qint64 deviceCodeCount();

    // Time logs
    std::optional<TimeLogRecord> openTimeLogOf(const QString &userId);
    std::optional<TimeLogRecord> timeLogOf(const QString &userId, const QString &timeLogId);
    std::optional<TimeLogRecord> timeLogById(const QString &timeLogId);
    std::vector<TimeLogRecord> timeLogsOf(const QString &userId, qint64 startedFrom);
    std::vector<TimeLogSummary> timeLogSummariesOf(const QString &userId, int limit);
    // When the user's latest finished time log ended; nothing when none has.
    std::optional<qint64> lastTimeLogEndOf(const QString &userId);
    void insertTimeLog(const TimeLogRecord &log);
    void updateTimeLog(const TimeLogRecord &log);

    // Activity and screenshots
    void insertActivities(const QString &timeLogId, const std::vector<ActivityRecord> &activities,
                          qint64 now);
    std::vector<ActivityRecord> activitiesOf(const QString &timeLogId);
    std::optional<double> averageActivityPercent(const QString &userId, const QString &projectId,
                                                 qint64 from);
    void insertScreenshot(const ScreenshotRecord &screenshot);
    std::vector<ScreenshotRecord> screenshotsOf(const QString &timeLogId);
    std::optional<ScreenshotRecord> screenshotById(const QString &id);

    // Answers to uploads, by user and Idempotency-Key
    std::optional<KeptAnswer> keptAnswer(const QString &userId, const QString &key);
    void keepAnswer(const QString &userId, const QString &key, const KeptAnswer &answer, qint64 now);

private:
    QSqlQuery run(const QString &sql, const QVariantList &values = {});
    void begin();
    void commit();
    void rollback();
    void createSchema();
    // Brings a database written by an earlier version of the server up to the columns this one
    // reads; a column that is there already is left alone.
    void addColumnIfMissing(const char *table, const char *column, const char *declaration);
    void close();

    QString m_connection;
    int m_transactionDepth = 0;
};

} // namespace velmora::server
