#include "core/api/tracking_api/tracking_api.h"

#include <QFileInfo>
#include <QStringList>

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

QCoro::Task<TrackingStartModel> TrackingApiImpl::start(QString projectId) {
    json body = json::object();
    body["projectId"] = projectId.toStdString();
    // Arguments are built as named values: temporaries with destructors inside a co_await
    // expression are miscompiled by the GCC this project builds with.
    PostOptions options{.body = std::move(body), .headers = jsonHeaders()};
    const QUrl url = endpoint(QStringLiteral("start"));
    const QString answer = co_await m_client.post(url, std::move(options));
    co_return trackingStartModelFromJson(answer);
}

QCoro::Task<ApiResponse> TrackingApiImpl::pause() {
    return postForStatus(endpoint(QStringLiteral("pause")), {.headers = jsonHeaders()});
}

QCoro::Task<ApiResponse> TrackingApiImpl::resume() {
    return postForStatus(endpoint(QStringLiteral("resume")), {.headers = jsonHeaders()});
}

QCoro::Task<ApiResponse> TrackingApiImpl::stop() {
    return postForStatus(endpoint(QStringLiteral("stop")), {.headers = jsonHeaders()});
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
    body["timeLogId"] = timeLogId.toStdString();
    body["activities"] = std::move(list);
    return postForStatus(endpoint(QStringLiteral("activities")),
                         {.body = std::move(body), .headers = jsonHeaders()});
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
    PostOptions options{.formData = std::move(form)};
    const QUrl url = endpoint(QStringLiteral("screenshots"));
    const QString body = co_await m_client.post(url, std::move(options));
    co_return apiResponseFromJson(body);
}

QString TrackingApiImpl::capturedAtFormText(const DateTime &capturedAt) {
    // The local ISO form with a blank for the "T"; a local reading carries no zone designator.
    return capturedAt.toLocal().toIso8601String().replace(QLatin1Char('T'), QLatin1Char(' '));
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
