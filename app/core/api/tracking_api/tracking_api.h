#pragma once

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

#include "core/api/api_utils/api_client.h"
#include "core/api/models/api_response.h"
#include "core/api/models/tracking_start_model.h"
#include "services/offline_session.h"
#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// One image to upload against a running time log, filled with designated initialisers
// ({.activeApp = …, .capturedAt = …, .file = …, .timeLogId = …, .timezone = …}).
struct VELMORA_APP_EXPORT ScreenshotUpload {
    std::optional<QString> activeApp; // sent only when present and not empty
    DateTime capturedAt;              // local wall-clock time of the capture
    QString file;                     // path of the image on disk
    QString timeLogId;
    std::optional<QString> timezone; // sent only when present and not empty
};

// The tracking endpoints of the signed-in user. Pause, resume and stop act on the user's running
// timer, so they carry no time-log id. Every failure reaches the caller: the ApiClient's
// exceptions (their text carries the server's message) or a decoding error.
//
// A call sent later than it was made says when it happened: `startedAt` or `occurredAt` in the
// query, so the server counts the real time instead of the time of arrival. A server that
// refuses the parameter (400) gets the same call again without it.
//
// Every upload carries an "Idempotency-Key" header made from what it uploads, the same for each
// attempt at the same item, so a server that stored an upload whose answer was lost does not
// store it twice.
class VELMORA_APP_EXPORT TrackingApi {
public:
    virtual ~TrackingApi() = default;

    virtual QCoro::Task<TrackingStartModel> start(QString projectId,
                                                  std::optional<DateTime> startedAt = std::nullopt) = 0;
    virtual QCoro::Task<ApiResponse> pause(std::optional<DateTime> occurredAt = std::nullopt) = 0;
    virtual QCoro::Task<ApiResponse> resume(std::optional<DateTime> occurredAt = std::nullopt) = 0;
    virtual QCoro::Task<ApiResponse> stop(std::optional<DateTime> occurredAt = std::nullopt) = 0;
    virtual QCoro::Task<ApiResponse> submit(QString timeLogId) = 0;
    // The samples go in list order; the list need not outlive the call.
    virtual QCoro::Task<ApiResponse> submitActivities(const std::vector<ActivitySample> &activities,
                                                      QString timeLogId) = 0;
    // Fails before anything is sent when the file cannot be read.
    virtual QCoro::Task<ApiResponse> uploadScreenshot(ScreenshotUpload upload) = 0;
};

class VELMORA_APP_EXPORT TrackingApiImpl : public TrackingApi {
public:
    // Against the client's own API base URL.
    explicit TrackingApiImpl(ApiClient &client);
    TrackingApiImpl(ApiClient &client, QUrl baseUrl);

    QCoro::Task<TrackingStartModel> start(QString projectId,
                                          std::optional<DateTime> startedAt = std::nullopt) override;
    QCoro::Task<ApiResponse> pause(std::optional<DateTime> occurredAt = std::nullopt) override;
    QCoro::Task<ApiResponse> resume(std::optional<DateTime> occurredAt = std::nullopt) override;
    QCoro::Task<ApiResponse> stop(std::optional<DateTime> occurredAt = std::nullopt) override;
    QCoro::Task<ApiResponse> submit(QString timeLogId) override;
    QCoro::Task<ApiResponse> submitActivities(const std::vector<ActivitySample> &activities,
                                              QString timeLogId) override;
    QCoro::Task<ApiResponse> uploadScreenshot(ScreenshotUpload upload) override;

    // The capture time as the upload form carries it: "2024-05-01 09:30:00.000", local, with
    // three more digits when the microseconds are not zero.
    static QString capturedAtFormText(const DateTime &capturedAt);
    // The content type of a file part, from the file name's extension.
    static QString contentTypeFor(const QString &fileName);
    // The "Idempotency-Key" of an upload: a digest of what identifies the item.
    static QString screenshotKey(const ScreenshotUpload &upload);
    static QString activitiesKey(const std::vector<ActivitySample> &activities, const QString &timeLogId);
    // The instant as the query parameters carry it: UTC, milliseconds, "Z".
    static QString queryTime(const DateTime &when);

private:
    QUrl endpoint(const QString &path) const;
    QCoro::Task<ApiResponse> postForStatus(QUrl url, PostOptions options);
    // The timer call at `path`, with `name`=`when` in the query when there is a time.
    // Pause, resume or stop of the running timer, saying when it happened when it was late.
    QCoro::Task<ApiResponse> timerCall(QString path, std::optional<DateTime> occurredAt);
    QCoro::Task<QString> timedPost(QString path, const char *name, std::optional<DateTime> when,
                                   PostOptions options);

    ApiClient &m_client;
    QUrl m_baseUrl;
};

} // namespace velmora
