#include "store.h"

#include "secrets.h"

#include <QFile>
#include <QSqlError>
#include <QSqlRecord>

#include <algorithm>
#include <stdexcept>

namespace velmora::server {
namespace {

QVariant nullable(const std::optional<qint64> &value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<qint64>());
}

QVariant nullableText(const QString &value) {
    return value.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}

std::optional<qint64> optionalInteger(const QVariant &value) {
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

constexpr const char *userColumns =
    "id, username, email, first_name, last_name, role, job_title, organization_id, is_admin, password_salt, "
    "password_hash, password_iterations, screenshots_per_ten_minutes, screenshot_interval_minutes";

UserRecord readUser(const QSqlQuery &query) {
    UserRecord user;
    user.id = query.value(0).toString();
    user.username = query.value(1).toString();
    user.email = query.value(2).toString();
    user.firstName = query.value(3).toString();
    user.lastName = query.value(4).toString();
    user.role = query.value(5).toString();
    user.jobTitle = query.value(6).toString();
    user.organizationId = query.value(7).toString();
    user.isAdmin = query.value(8).toInt() != 0;
    user.password.salt = query.value(9).toByteArray();
    user.password.hash = query.value(10).toByteArray();
    user.password.iterations = query.value(11).toInt();
    user.screenshotsPerTenMinutes = optionalInteger(query.value(12));
    user.screenshotIntervalMinutes = optionalInteger(query.value(13));
    return user;
}

constexpr const char *deviceCodeColumns =
    "id, user_code, device_name, created_at, expires_at, interval_seconds, last_poll_at, status, user_id";

DeviceCodeRecord readDeviceCode(const QSqlQuery &query) {
    DeviceCodeRecord record;
    record.id = query.value(0).toString();
    record.userCode = query.value(1).toString();
    record.deviceName = query.value(2).toString();
    record.createdAt = query.value(3).toLongLong();
    record.expiresAt = query.value(4).toLongLong();
    record.intervalSeconds = query.value(5).toInt();
    record.lastPollAt = optionalInteger(query.value(6));
    record.status = query.value(7).toString();
    record.userId = query.value(8).toString();
    return record;
}

constexpr const char *timeLogColumns =
    "t.id, t.user_id, t.project_id, p.name, t.status, t.started_at, t.ended_at, t.paused_at, t.paused_ms, "
    "t.submitted_at, t.last_event_at";

TimeLogRecord readTimeLog(const QSqlQuery &query) {
    TimeLogRecord log;
    log.id = query.value(0).toString();
    log.userId = query.value(1).toString();
    log.projectId = query.value(2).toString();
    log.projectName = query.value(3).toString();
    log.status = query.value(4).toString();
    log.startedAt = query.value(5).toLongLong();
    log.endedAt = optionalInteger(query.value(6));
    log.pausedAt = optionalInteger(query.value(7));
    log.pausedMs = query.value(8).toLongLong();
    log.submittedAt = optionalInteger(query.value(9));
    // Written by a server that did not keep it: the latest event it knows of. A resume is not
    // among them, so a late call may then land before a resume, never before a start or a pause.
    log.lastEventAt = query.value(10).isNull()
                          ? std::max({log.startedAt, log.pausedAt.value_or(0), log.endedAt.value_or(0)})
                          : query.value(10).toLongLong();
    return log;
}

constexpr const char *screenshotColumns =
    "id, time_log_id, file_name, captured_at, active_app, timezone, size_bytes, received_at";

ScreenshotRecord readScreenshot(const QSqlQuery &query) {
    ScreenshotRecord shot;
    shot.id = query.value(0).toString();
    shot.timeLogId = query.value(1).toString();
    shot.fileName = query.value(2).toString();
    shot.capturedAt = query.value(3).toString();
    shot.activeApp = query.value(4).toString();
    shot.timezone = query.value(5).toString();
    shot.sizeBytes = query.value(6).toLongLong();
    shot.receivedAt = query.value(7).toLongLong();
    return shot;
}

QString sql(const char *head, const char *columns, const char *tail) {
    return QLatin1String(head) + QLatin1String(columns) + QLatin1String(tail);
}

} // namespace

qint64 TimeLogRecord::trackedMs(qint64 now) const {
    const qint64 end = endedAt.value_or(now);
    qint64 paused = pausedMs;
    if (pausedAt && !endedAt)
        paused += now - *pausedAt;
    return std::max<qint64>(0, end - startedAt - paused);
}

Store::Store(const QString &databasePath)
    : m_connection(QStringLiteral("velmora-server-") + secrets::randomUuid()) {
    try {
        if (!QFile::exists(databasePath)) {
            // Created empty and private first, so SQLite writes into a file only the owner can read.
            QFile file(databasePath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                throw std::runtime_error("cannot create " + databasePath.toStdString() + ": " +
                                         file.errorString().toStdString());
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(databasePath);
        if (!db.open())
            throw std::runtime_error("cannot open " + databasePath.toStdString() + ": " +
                                     db.lastError().text().toStdString());
        run(QStringLiteral("PRAGMA foreign_keys = ON"));
        run(QStringLiteral("PRAGMA busy_timeout = 5000"));
        // Write-ahead logging: a request does not wait for a full sync of the file, and the
        // sub-commands can change settings while the server runs.
        run(QStringLiteral("PRAGMA journal_mode = WAL"));
        run(QStringLiteral("PRAGMA synchronous = NORMAL"));
        createSchema();
    } catch (...) {
        close();
        throw;
    }
}

Store::~Store() {
    close();
}

void Store::close() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlQuery Store::run(const QString &statement, const QVariantList &values) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.prepare(statement))
        throw std::runtime_error("SQL prepare failed: " + query.lastError().text().toStdString());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw std::runtime_error("SQL failed: " + query.lastError().text().toStdString());
    return query;
}

void Store::begin() {
    if (m_transactionDepth == 0 && !QSqlDatabase::database(m_connection, false).transaction())
        throw std::runtime_error("cannot begin a transaction");
    ++m_transactionDepth;
}

void Store::commit() {
    // A failed commit leaves the depth as it is: the rollback that follows unwinds it.
    if (m_transactionDepth == 1 && !QSqlDatabase::database(m_connection, false).commit())
        throw std::runtime_error("cannot commit a transaction");
    --m_transactionDepth;
}

void Store::rollback() {
    // An inner transaction only unwinds: the throw that brought it here reaches the outer one too.
    if (--m_transactionDepth == 0)
        QSqlDatabase::database(m_connection, false).rollback();
}

void Store::addColumnIfMissing(const char *table, const char *column, const char *declaration) {
    // The names are fixed text of this file, never anything a request sent.
    QSqlQuery columns = run(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
    while (columns.next())
        if (columns.value(1).toString() == QLatin1String(column))
            return;
    run(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
            .arg(QLatin1String(table), QLatin1String(column), QLatin1String(declaration)));
}

void Store::createSchema() {
    const char *statements[] = {
        "CREATE TABLE IF NOT EXISTS users ("
        " id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, email TEXT NOT NULL, first_name TEXT NOT NULL,"
        " last_name TEXT NOT NULL, role TEXT NOT NULL, job_title TEXT, organization_id TEXT,"
        " is_admin INTEGER NOT NULL DEFAULT 0, password_salt BLOB NOT NULL, password_hash BLOB NOT NULL,"
        " password_iterations INTEGER NOT NULL, screenshots_per_ten_minutes INTEGER,"
        " screenshot_interval_minutes INTEGER, created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS projects ("
        " id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), name TEXT NOT NULL,"
        " description TEXT, status TEXT NOT NULL, created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS device_codes ("
        " id TEXT PRIMARY KEY, code_hash TEXT NOT NULL UNIQUE, user_code TEXT NOT NULL UNIQUE,"
        " device_name TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,"
        " interval_seconds INTEGER NOT NULL, last_poll_at INTEGER, status TEXT NOT NULL,"
        " user_id TEXT REFERENCES users(id))",
        "CREATE TABLE IF NOT EXISTS refresh_tokens ("
        " token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), session_id TEXT NOT NULL,"
        " created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, revoked_at INTEGER)",
        "CREATE TABLE IF NOT EXISTS time_logs ("
        " id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),"
        " project_id TEXT NOT NULL REFERENCES projects(id), status TEXT NOT NULL, started_at INTEGER NOT "
        "NULL,"
        " ended_at INTEGER, paused_at INTEGER, paused_ms INTEGER NOT NULL DEFAULT 0, submitted_at INTEGER)",
        // One open timer per user, also when two requests race.
        "CREATE UNIQUE INDEX IF NOT EXISTS one_open_time_log ON time_logs(user_id)"
        " WHERE status IN ('running', 'paused')",
        "CREATE INDEX IF NOT EXISTS time_logs_by_user ON time_logs(user_id, started_at)",
        "CREATE TABLE IF NOT EXISTS activities ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, time_log_id TEXT NOT NULL REFERENCES time_logs(id),"
        " window_start INTEGER NOT NULL, window_end INTEGER NOT NULL, active_app TEXT, active_window_title "
        "TEXT,"
        " active_url TEXT, keyboard_strokes INTEGER NOT NULL, mouse_clicks INTEGER NOT NULL,"
        " mouse_scrolls INTEGER NOT NULL, mouse_movements INTEGER NOT NULL, activity_percent INTEGER NOT "
        "NULL,"
        " received_at INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS activities_by_log ON activities(time_log_id)",
        "CREATE TABLE IF NOT EXISTS screenshots ("
        " id TEXT PRIMARY KEY, time_log_id TEXT NOT NULL REFERENCES time_logs(id), file_name TEXT NOT NULL,"
        " captured_at TEXT NOT NULL, active_app TEXT, timezone TEXT, size_bytes INTEGER NOT NULL,"
        " received_at INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS screenshots_by_log ON screenshots(time_log_id)",
        "CREATE INDEX IF NOT EXISTS refresh_tokens_by_session ON refresh_tokens(session_id)",
        "CREATE INDEX IF NOT EXISTS refresh_tokens_by_expiry ON refresh_tokens(expires_at)",
        "CREATE INDEX IF NOT EXISTS device_codes_by_expiry ON device_codes(expires_at)",
        // What an upload sent with an Idempotency-Key was answered, to answer it the same way when
        // it comes again.
        "CREATE TABLE IF NOT EXISTS idempotency_keys ("
        " user_id TEXT NOT NULL REFERENCES users(id), idempotency_key TEXT NOT NULL, endpoint TEXT NOT NULL,"
        " status INTEGER NOT NULL, body BLOB NOT NULL, created_at INTEGER NOT NULL,"
        " PRIMARY KEY (user_id, idempotency_key))",
        "CREATE INDEX IF NOT EXISTS idempotency_keys_by_age ON idempotency_keys(created_at)",
    };
    transaction([&] {
        for (const char *statement : statements)
            run(QLatin1String(statement));
        // Columns added since the first version; the tables above keep their first form so that a
        // new database and an upgraded one end up the same.
        addColumnIfMissing("time_logs", "last_event_at", "INTEGER");
        addColumnIfMissing("refresh_tokens", "replaces", "TEXT");
        run(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS refresh_tokens_by_replaced ON refresh_tokens(replaces)"));
    });
}

// Users

void Store::insertUser(const UserRecord &user, qint64 now) {
    run(QStringLiteral("INSERT INTO users (id, username, email, first_name, last_name, role, job_title,"
                       " organization_id, is_admin, password_salt, password_hash, password_iterations,"
                       " screenshots_per_ten_minutes, screenshot_interval_minutes, created_at)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {user.id, user.username, user.email, user.firstName, user.lastName, user.role,
         nullableText(user.jobTitle), nullableText(user.organizationId), user.isAdmin ? 1 : 0,
         user.password.salt, user.password.hash, user.password.iterations,
         nullable(user.screenshotsPerTenMinutes), nullable(user.screenshotIntervalMinutes), now});
}

std::optional<UserRecord> Store::userById(const QString &id) {
    QSqlQuery query = run(sql("SELECT ", userColumns, " FROM users WHERE id = ?"), {id});
    if (!query.next())
        return std::nullopt;
    return readUser(query);
}

std::optional<UserRecord> Store::userByUsername(const QString &username) {
    QSqlQuery query = run(sql("SELECT ", userColumns, " FROM users WHERE username = ?"), {username});
    if (!query.next())
        return std::nullopt;
    return readUser(query);
}

std::vector<UserRecord> Store::users() {
    QSqlQuery query = run(sql("SELECT ", userColumns, " FROM users ORDER BY username"));
    std::vector<UserRecord> out;
    while (query.next())
        out.push_back(readUser(query));
    return out;
}

bool Store::hasUsers() {
    QSqlQuery query = run(QStringLiteral("SELECT COUNT(*) FROM users"));
    return query.next() && query.value(0).toLongLong() > 0;
}

void Store::setScreenshotSetting(const QString &userId, const QString &column, std::optional<qint64> value) {
    // The column name is one of two fixed names, never text from outside.
    QString statement;
    if (column == QLatin1String("screenshots_per_ten_minutes"))
        statement = QStringLiteral("UPDATE users SET screenshots_per_ten_minutes = ? WHERE id = ?");
    else if (column == QLatin1String("screenshot_interval_minutes"))
        statement = QStringLiteral("UPDATE users SET screenshot_interval_minutes = ? WHERE id = ?");
    else
        throw std::invalid_argument("unknown setting");
    run(statement, {nullable(value), userId});
}

void Store::setPassword(const QString &userId, const PasswordHash &password) {
    run(QStringLiteral(
            "UPDATE users SET password_salt = ?, password_hash = ?, password_iterations = ? WHERE id = ?"),
        {password.salt, password.hash, password.iterations, userId});
}

// Projects

void Store::insertProject(const ProjectRecord &project, qint64 now) {
    run(QStringLiteral("INSERT INTO projects (id, user_id, name, description, status, created_at)"
                       " VALUES (?, ?, ?, ?, ?, ?)"),
        {project.id, project.userId, project.name, nullableText(project.description), project.status, now});
}

std::vector<ProjectRecord> Store::projectsOf(const QString &userId) {
    QSqlQuery query = run(QStringLiteral("SELECT id, user_id, name, description, status FROM projects"
                                         " WHERE user_id = ? ORDER BY created_at, name"),
                          {userId});
    std::vector<ProjectRecord> out;
    while (query.next())
        out.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                       query.value(3).toString(), query.value(4).toString()});
    return out;
}

std::optional<ProjectRecord> Store::projectOf(const QString &userId, const QString &projectId) {
    QSqlQuery query = run(QStringLiteral("SELECT id, user_id, name, description, status FROM projects"
                                         " WHERE user_id = ? AND id = ?"),
                          {userId, projectId});
    if (!query.next())
        return std::nullopt;
    return ProjectRecord{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                         query.value(3).toString(), query.value(4).toString()};
}

// Device sign-in

void Store::insertDeviceCode(const DeviceCodeRecord &record, const QByteArray &codeHash) {
    run(QStringLiteral(
            "INSERT INTO device_codes (id, code_hash, user_code, device_name, created_at, expires_at,"
            " interval_seconds, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {record.id, QString::fromLatin1(codeHash), record.userCode, record.deviceName, record.createdAt,
         record.expiresAt, record.intervalSeconds, record.status});
}

std::optional<DeviceCodeRecord> Store::deviceCodeByHash(const QByteArray &codeHash) {
    QSqlQuery query = run(sql("SELECT ", deviceCodeColumns, " FROM device_codes WHERE code_hash = ?"),
                          {QString::fromLatin1(codeHash)});
    if (!query.next())
        return std::nullopt;
    return readDeviceCode(query);
}

std::optional<DeviceCodeRecord> Store::deviceCodeByUserCode(const QString &userCode) {
    QSqlQuery query =
        run(sql("SELECT ", deviceCodeColumns, " FROM device_codes WHERE user_code = ?"), {userCode});
    if (!query.next())
        return std::nullopt;
    return readDeviceCode(query);
}

bool Store::moveDeviceCode(const QString &id, const QString &from, const QString &to, const QString &userId) {
    QSqlQuery query = run(QStringLiteral("UPDATE device_codes SET status = ?, user_id = COALESCE(?, user_id)"
                                         " WHERE id = ? AND status = ?"),
                          {to, nullableText(userId), id, from});
    return query.numRowsAffected() == 1;
}

void Store::recordPoll(const QString &id, qint64 at, int intervalSeconds) {
    run(QStringLiteral("UPDATE device_codes SET last_poll_at = ?, interval_seconds = ? WHERE id = ?"),
        {at, intervalSeconds, id});
}

void Store::deleteDeviceCodesBefore(qint64 expiredBefore) {
    run(QStringLiteral("DELETE FROM device_codes WHERE expires_at < ?"), {expiredBefore});
}

// Refresh tokens

void Store::insertRefreshToken(const QByteArray &tokenHash, const QString &userId, const QString &sessionId,
                               qint64 createdAt, qint64 expiresAt, const QByteArray &replaces) {
    run(QStringLiteral("INSERT INTO refresh_tokens (token_hash, user_id, session_id, created_at, expires_at,"
                       " replaces) VALUES (?, ?, ?, ?, ?, ?)"),
        {QString::fromLatin1(tokenHash), userId, sessionId, createdAt, expiresAt,
         nullableText(QString::fromLatin1(replaces))});
}

std::optional<RefreshTokenRecord> Store::refreshToken(const QByteArray &tokenHash) {
    QSqlQuery query =
        run(QStringLiteral("SELECT user_id, session_id, expires_at, revoked_at, replaces FROM refresh_tokens"
                           " WHERE token_hash = ?"),
            {QString::fromLatin1(tokenHash)});
    if (!query.next())
        return std::nullopt;
    return RefreshTokenRecord{query.value(0).toString(), query.value(1).toString(),
                              query.value(2).toLongLong(), optionalInteger(query.value(3)),
                              query.value(4).toString().toLatin1()};
}

bool Store::hasLiveReplacement(const QByteArray &tokenHash, qint64 now) {
    QSqlQuery query =
        run(QStringLiteral("SELECT 1 FROM refresh_tokens WHERE replaces = ? AND revoked_at IS NULL"
                           " AND expires_at > ? LIMIT 1"),
            {QString::fromLatin1(tokenHash), now});
    return query.next();
}

int Store::revokeReplacementsOf(const QByteArray &tokenHash, qint64 at) {
    QSqlQuery query = run(
        QStringLiteral("UPDATE refresh_tokens SET revoked_at = ? WHERE replaces = ? AND revoked_at IS NULL"),
        {at, QString::fromLatin1(tokenHash)});
    return query.numRowsAffected();
}

bool Store::revokeRefreshToken(const QByteArray &tokenHash, qint64 at) {
    QSqlQuery query =
        run(QStringLiteral(
                "UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL"),
            {at, QString::fromLatin1(tokenHash)});
    return query.numRowsAffected() == 1;
}

int Store::revokeRefreshTokensOfSession(const QString &sessionId, qint64 at) {
    QSqlQuery query =
        run(QStringLiteral(
                "UPDATE refresh_tokens SET revoked_at = ? WHERE session_id = ? AND revoked_at IS NULL"),
            {at, sessionId});
    return query.numRowsAffected();
}

Store::Pruned Store::pruneExpired(qint64 now, qint64 deviceCodeRetentionMs, qint64 answerRetentionMs) {
    return transaction([&] {
        Pruned pruned;
        pruned.refreshTokens =
            run(QStringLiteral("DELETE FROM refresh_tokens WHERE expires_at <= ?"), {now}).numRowsAffected();
        pruned.deviceCodes = run(QStringLiteral("DELETE FROM device_codes WHERE expires_at < ?"),
                                 {now - deviceCodeRetentionMs})
                                 .numRowsAffected();
        pruned.keptAnswers = run(QStringLiteral("DELETE FROM idempotency_keys WHERE created_at < ?"),
                                 {now - answerRetentionMs})
                                 .numRowsAffected();
        return pruned;
    });
}

qint64 Store::refreshTokenCount() {
    QSqlQuery query = run(QStringLiteral("SELECT COUNT(*) FROM refresh_tokens"));
    return query.next() ? query.value(0).toLongLong() : 0;
}

qint64 Store::deviceCodeCount() {
    QSqlQuery query = run(QStringLiteral("SELECT COUNT(*) FROM device_codes"));
    return query.next() ? query.value(0).toLongLong() : 0;
}

// Time logs

std::optional<TimeLogRecord> Store::openTimeLogOf(const QString &userId) {
    QSqlQuery query = run(sql("SELECT ", timeLogColumns,
                              " FROM time_logs t JOIN projects p ON p.id = t.project_id"
                              " WHERE t.user_id = ? AND t.status IN ('running', 'paused')"),
                          {userId});
    if (!query.next())
        return std::nullopt;
    return readTimeLog(query);
}

std::optional<TimeLogRecord> Store::timeLogOf(const QString &userId, const QString &timeLogId) {
    QSqlQuery query = run(sql("SELECT ", timeLogColumns,
                              " FROM time_logs t JOIN projects p ON p.id = t.project_id"
                              " WHERE t.user_id = ? AND t.id = ?"),
                          {userId, timeLogId});
    if (!query.next())
        return std::nullopt;
    return readTimeLog(query);
}

std::optional<TimeLogRecord> Store::timeLogById(const QString &timeLogId) {
    QSqlQuery query = run(sql("SELECT ", timeLogColumns,
                              " FROM time_logs t JOIN projects p ON p.id = t.project_id WHERE t.id = ?"),
                          {timeLogId});
    if (!query.next())
        return std::nullopt;
    return readTimeLog(query);
}

std::vector<TimeLogRecord> Store::timeLogsOf(const QString &userId, qint64 startedFrom) {
    QSqlQuery query = run(sql("SELECT ", timeLogColumns,
                              " FROM time_logs t JOIN projects p ON p.id = t.project_id"
                              " WHERE t.user_id = ? AND t.started_at >= ? ORDER BY t.started_at"),
                          {userId, startedFrom});
    std::vector<TimeLogRecord> out;
    while (query.next())
        out.push_back(readTimeLog(query));
    return out;
}

std::vector<TimeLogSummary> Store::timeLogSummariesOf(const QString &userId, int limit) {
    QSqlQuery query = run(sql("SELECT ", timeLogColumns,
                              ", (SELECT COUNT(*) FROM screenshots s WHERE s.time_log_id = t.id),"
                              " (SELECT COUNT(*) FROM activities a WHERE a.time_log_id = t.id),"
                              " (SELECT AVG(a.activity_percent) FROM activities a WHERE a.time_log_id = t.id)"
                              " FROM time_logs t JOIN projects p ON p.id = t.project_id"
                              " WHERE t.user_id = ? ORDER BY t.started_at DESC LIMIT ?"),
                          {userId, limit});
    std::vector<TimeLogSummary> out;
    while (query.next()) {
        TimeLogSummary summary;
        summary.log = readTimeLog(query);
        summary.screenshotCount = query.value(11).toLongLong();
        summary.activityCount = query.value(12).toLongLong();
        if (!query.value(13).isNull())
            summary.averageActivityPercent = query.value(13).toDouble();
        out.push_back(summary);
    }
    return out;
}

std::optional<qint64> Store::lastTimeLogEndOf(const QString &userId) {
    QSqlQuery query = run(QStringLiteral("SELECT MAX(ended_at) FROM time_logs WHERE user_id = ?"), {userId});
    if (!query.next())
        return std::nullopt;
    return optionalInteger(query.value(0));
}

void Store::insertTimeLog(const TimeLogRecord &log) {
    run(QStringLiteral(
            "INSERT INTO time_logs (id, user_id, project_id, status, started_at, ended_at, paused_at,"
            " paused_ms, submitted_at, last_event_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {log.id, log.userId, log.projectId, log.status, log.startedAt, nullable(log.endedAt),
         nullable(log.pausedAt), log.pausedMs, nullable(log.submittedAt), log.lastEventAt});
}

void Store::updateTimeLog(const TimeLogRecord &log) {
    run(QStringLiteral("UPDATE time_logs SET status = ?, ended_at = ?, paused_at = ?, paused_ms = ?,"
                       " submitted_at = ?, last_event_at = ? WHERE id = ?"),
        {log.status, nullable(log.endedAt), nullable(log.pausedAt), log.pausedMs, nullable(log.submittedAt),
         log.lastEventAt, log.id});
}

// Activity and screenshots

void Store::insertActivities(const QString &timeLogId, const std::vector<ActivityRecord> &activities,
                             qint64 now) {
    transaction([&] {
        for (const ActivityRecord &a : activities)
            run(QStringLiteral(
                    "INSERT INTO activities (time_log_id, window_start, window_end, active_app,"
                    " active_window_title, active_url, keyboard_strokes, mouse_clicks, mouse_scrolls,"
                    " mouse_movements, activity_percent, received_at)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {timeLogId, a.windowStart, a.windowEnd, nullableText(a.activeApp),
                 nullableText(a.activeWindowTitle), nullableText(a.activeUrl), a.keyboardStrokes,
                 a.mouseClicks, a.mouseScrolls, a.mouseMovements, a.activityPercent, now});
    });
}

std::vector<ActivityRecord> Store::activitiesOf(const QString &timeLogId) {
    QSqlQuery query = run(QStringLiteral("SELECT window_start, window_end, active_app, active_window_title,"
                                         " active_url, keyboard_strokes, mouse_clicks, mouse_scrolls,"
                                         " mouse_movements, activity_percent FROM activities"
                                         " WHERE time_log_id = ? ORDER BY window_start, id"),
                          {timeLogId});
    std::vector<ActivityRecord> out;
    while (query.next())
        out.push_back({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString(),
                       query.value(3).toString(), query.value(4).toString(), query.value(5).toLongLong(),
                       query.value(6).toLongLong(), query.value(7).toLongLong(), query.value(8).toLongLong(),
                       query.value(9).toLongLong()});
    return out;
}

std::optional<double> Store::averageActivityPercent(const QString &userId, const QString &projectId,
                                                    qint64 from) {
    QSqlQuery query = run(QStringLiteral("SELECT AVG(a.activity_percent) FROM activities a"
                                         " JOIN time_logs t ON t.id = a.time_log_id"
                                         " WHERE t.user_id = ? AND t.project_id = ? AND t.started_at >= ?"),
                          {userId, projectId, from});
    if (!query.next() || query.value(0).isNull())
        return std::nullopt;
    return query.value(0).toDouble();
}

void Store::insertScreenshot(const ScreenshotRecord &s) {
    run(QStringLiteral(
            "INSERT INTO screenshots (id, time_log_id, file_name, captured_at, active_app, timezone,"
            " size_bytes, received_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {s.id, s.timeLogId, s.fileName, s.capturedAt, nullableText(s.activeApp), nullableText(s.timezone),
         s.sizeBytes, s.receivedAt});
}

std::vector<ScreenshotRecord> Store::screenshotsOf(const QString &timeLogId) {
    QSqlQuery query = run(sql("SELECT ", screenshotColumns,
                              " FROM screenshots WHERE time_log_id = ?"
                              " ORDER BY received_at, id"),
                          {timeLogId});
    std::vector<ScreenshotRecord> out;
    while (query.next())
        out.push_back(readScreenshot(query));
    return out;
}

std::optional<ScreenshotRecord> Store::screenshotById(const QString &id) {
    QSqlQuery query = run(sql("SELECT ", screenshotColumns, " FROM screenshots WHERE id = ?"), {id});
    if (!query.next())
        return std::nullopt;
    return readScreenshot(query);
}

// Kept answers

std::optional<KeptAnswer> Store::keptAnswer(const QString &userId, const QString &key) {
    QSqlQuery query = run(QStringLiteral("SELECT endpoint, status, body FROM idempotency_keys"
                                         " WHERE user_id = ? AND idempotency_key = ?"),
                          {userId, key});
    if (!query.next())
        return std::nullopt;
    return KeptAnswer{query.value(0).toString(), query.value(1).toInt(), query.value(2).toByteArray()};
}

void Store::keepAnswer(const QString &userId, const QString &key, const KeptAnswer &answer, qint64 now) {
    run(QStringLiteral(
            "INSERT INTO idempotency_keys (user_id, idempotency_key, endpoint, status, body, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?)"),
        {userId, key, answer.endpoint, answer.status, answer.body, now});
}

} // namespace velmora::server
