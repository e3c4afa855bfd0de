#include "core/api/tracking_api/tracking_api.h"

#include "core/api/api_utils/app_exception.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>
#include <QUrlQuery>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora {
namespace {
using json = nlohmann::ordered_json;

// "[timeLogId: tl-1, capturedAt: 2024-05-01 09:30:00.000]" for the log line before an upload.
QString describeFields(const FormData &form) {
    QStringList out;
    for (const FormData::Part &part : form.parts())
        if (!part.isFile())
            out << part.name + QStringLiteral(": ") + part.value;
    return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// "[file: shot.png (image/png)]"
QString describeFiles(const FormData &form) {
    QStringList out;
    for (const FormData::Part &part : form.parts())
        if (part.isFile())
            out << QStringLiteral("%1: %2 (%3)").arg(part.name, part.fileName, part.contentType);
    return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool hasText(const std::optional<QString> &value) {
    return value && !value->isEmpty();
}
} // namespace

TrackingApiImpl::TrackingApiImpl(ApiClient &client) : TrackingApiImpl(client, client.baseUrl()) {}

TrackingApiImpl::TrackingApiImpl(ApiClient &client, QUrl baseUrl)
    : m_client(client), m_baseUrl(std::move(baseUrl)) {}

QUrl TrackingApiImpl::endpoint(const QString &path) const {
    return QUrl(m_baseUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/api/v1/me/tracking/") + path);
}

QCoro::Task<ApiResponse> TrackingApiImpl::postForStatus(QUrl url, PostOptions options) {
    const QString body = co_await m_client.post(url, std::move(options));
    co_return apiResponseFromJson(body);
}

QString TrackingApiImpl::queryTime(const DateTime &when) {
    return DateTime::fromMillisecondsSinceEpoch(when.millisecondsSinceEpoch(), true).toIso8601String();
}

QCoro::Task<QString> TrackingApiImpl::timedPost(QString path, const char *name, std::optional<DateTime> when,
                                                PostOptions options) {
    QUrl url = endpoint(path);
    if (!when)
        co_return co_await m_client.post(url, std::move(options));
    QUrlQuery query;
    query.addQueryItem(QLatin1String(name), queryTime(*when));
    url.setQuery(query);
    const PostOptions again = options;
    std::exception_ptr refused;
    try {
        co_return co_await m_client.post(url, std::move(options));
    } catch (const AppException &error) {
        if (error.status() != 400)
            throw;
        refused = std::current_exception();
    }
    // A service that does not know the parameter: the call still counts, at the time it arrives.
    qWarning().noquote() << QStringLiteral("the server refused %1 on %2; sent again without it")
                                .arg(QLatin1String(name), path);
    const QUrl plain = endpoint(path);
    co_return co_await m_client.post(plain, again);
}

QCoro::Task<TrackingStartModel> TrackingApiImpl::start(QString projectId, std::optional<DateTime> startedAt) {
    json body = json::object();
    body["projectId"] = projectId.toStdString();
    // Arguments are built as named values: temporaries with destructors inside a co_await
    // expression are miscompiled by the GCC this project builds with.
    PostOptions options{.body = std::move(body), .headers = jsonHeaders()};
    const QString path = QStringLiteral("start");
    const QString answer = co_await timedPost(path, "startedAt", startedAt, std::move(options));
    co_return trackingStartModelFromJson(answer);
}

QCoro::Task<ApiResponse> TrackingApiImpl::timerCall(QString path, std::optional<DateTime> occurredAt) {
    PostOptions options{.headers = jsonHeaders()};
    const QString answer = co_await timedPost(path, "occurredAt", occurredAt, std::move(options));
    co_return apiResponseFromJson(answer);
}

QCoro::Task<ApiResponse> TrackingApiImpl::pause(std::optional<DateTime> occurredAt) {
    return timerCall(QStringLiteral("pause"), occurredAt);
}

QCoro::Task<ApiResponse> TrackingApiImpl::resume(std::optional<DateTime> occurredAt) {
    return timerCall(QStringLiteral("resume"), occurredAt);
}

QCoro::Task<ApiResponse> TrackingApiImpl::stop(std::optional<DateTime> occurredAt) {
    return timerCall(QStringLiteral("stop"), occurredAt);
}

QCoro::Task<ApiResponse> TrackingApiImpl::submit(QString timeLogId) {
    json body = json::object();
    body["timeLogId"] = timeLogId.toStdString();
    return postForStatus(endpoint(QStringLiteral("submit")),
                         {.body = std::move(body), .headers = jsonHeaders()});
}

QCoro::Task<ApiResponse> TrackingApiImpl::submitActivities(const std::vector<ActivitySample> &activities,
                                                           QString timeLogId) {
    // Not a coroutine: the body is built here, so the caller's list is not read after the call.
    json list = json::array();
    for (const ActivitySample &sample : activities)
        list.push_back(sample.toJson());
    json body = json::object();
    HttpHeaders headers = jsonHeaders();
    headers.set(QStringLiteral("Idempotency-Key"), activitiesKey(activities, timeLogId));
    body["timeLogId"] = timeLogId.toStdString();
    body["activities"] = std::move(list);
    return postForStatus(endpoint(QStringLiteral("activities")),
                         {.body = std::move(body), .headers = std::move(headers)});
}

QCoro::Task<ApiResponse> TrackingApiImpl::uploadScreenshot(ScreenshotUpload upload) {
    const QFileInfo file(upload.file);
    // Checked here so that a missing image fails the call without a request going out.
    if (!file.isFile() || !file.isReadable())
        throw std::runtime_error("screenshot file cannot be read: " + upload.file.toStdString());

    FormData form;
    form.addField(QStringLiteral("timeLogId"), upload.timeLogId);
    form.addField(QStringLiteral("capturedAt"), capturedAtFormText(upload.capturedAt));
    if (hasText(upload.activeApp))
        form.addField(QStringLiteral("activeApp"), *upload.activeApp);
    if (hasText(upload.timezone))
        form.addField(QStringLiteral("timezone"), *upload.timezone);
    form.addFile(QStringLiteral("file"), file.filePath(), file.fileName(), contentTypeFor(file.fileName()));

    qInfo().noquote() << "FORMDATA FOR SCREENSHOT UPLOAD: " + describeFields(form) +
                             " and file: " + describeFiles(form);
    HttpHeaders headers;
    headers.set(QStringLiteral("Idempotency-Key"), screenshotKey(upload));
    PostOptions options{.formData = std::move(form), .headers = std::move(headers)};
    const QUrl url = endpoint(QStringLiteral("screenshots"));
    const QString body = co_await m_client.post(url, std::move(options));
    co_return apiResponseFromJson(body);
}

QString TrackingApiImpl::capturedAtFormText(const DateTime &capturedAt) {
    // The local ISO form with a blank for the "T"; a local reading carries no zone designator.
    return capturedAt.toLocal().toIso8601String().replace(QLatin1Char('T'), QLatin1Char(' '));
}

QString TrackingApiImpl::screenshotKey(const ScreenshotUpload &upload) {
    // One image file per capture and display: its path and capture time name the item.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(upload.timeLogId.toUtf8());
    digest.addData(QByteArrayView("\n"));
    digest.addData(upload.file.toUtf8());
    digest.addData(QByteArrayView("\n"));
    digest.addData(QByteArray::number(qint64(upload.capturedAt.microsecondsSinceEpoch())));
    return QStringLiteral("shot-") + QString::fromLatin1(digest.result().toHex().left(40));
}

QString TrackingApiImpl::activitiesKey(const std::vector<ActivitySample> &activities,
                                       const QString &timeLogId) {
    // The windows of the samples name a batch; the same samples sent again make the same key.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(timeLogId.toUtf8());
    for (const ActivitySample &sample : activities) {
        digest.addData(QByteArrayView("\n"));
        digest.addData(QByteArray::number(qint64(sample.windowStart.microsecondsSinceEpoch())));
        digest.addData(QByteArrayView("-"));
        digest.addData(QByteArray::number(qint64(sample.windowEnd.microsecondsSinceEpoch())));
    }
    return QStringLiteral("activity-") + QString::fromLatin1(digest.result().toHex().left(40));
}

QString TrackingApiImpl::contentTypeFor(const QString &fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    static const QList<QPair<QString, QString>> known{
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral("tif"), QStringLiteral("image/tiff")},
        {QStringLiteral("tiff"), QStringLiteral("image/tiff")},
    };
    for (const auto &[extension, type] : known)
        if (suffix == extension)
            return type;
    return QStringLiteral("application/octet-stream");
}

} // namespace velmora
