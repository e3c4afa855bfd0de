// How fast stored work catches up: 200 screenshots (1920x1080 PNGs) of a session recorded without
// a connection, delivered by the sync to the reference server over loopback, against curl posting
// the same files one after another to the same endpoint. Prints both times and their ratio.
//
//   bench_catch_up [count]

#include "core/api/api_utils/api_client.h"
#include "core/api/tracking_api/tracking_api.h"
#include "features/sync/outbox.h"
#include "features/sync/sync_manager.h"
#include "platform/error_reporter.h"
#include "platform/secure_store.h"
#include "services/offline_session_store.h"
#include "services/storage_service.h"
#include "shared/clock.h"
#include "shared/sleeper.h"
#include "shared/timers.h"
#include "shared/user_local_storage_service.h"

#include "fake_clock.h"
#include "server_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace velmora;

namespace {

// A screen-like image: large flat areas, text and a few photos' worth of detail.
QByteArray screenPng(int n) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 245));
    QPainter painter(&image);
    painter.fillRect(0, 0, 1920, 40, QColor(40, 44, 52));
    painter.fillRect(0, 40, 300, 1040, QColor(230, 232, 236));
    painter.setPen(Qt::black);
    for (int line = 0; line < 60; ++line)
        painter.drawText(320, 70 + line * 16,
                         QStringLiteral("Line %1 of capture %2: the quick brown fox jumps over the lazy dog")
                             .arg(line)
                             .arg(n));
    for (int y = 600; y < 900; ++y)
        for (int x = 1300; x < 1800; ++x)
            image.setPixel(x, y, qRgb((x * 7 + n) % 256, (y * 3 + x) % 256, (x ^ y) % 256));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

template <typename T> T wait(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> result;
    auto run = [&]() -> QCoro::Task<> {
        result = co_await std::move(task);
        loop.quit();
    };
    auto running = run();
    if (!result)
        loop.exec();
    return *result;
}

void wait(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = run();
    if (!done)
        loop.exec();
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is needed for the comparison\n");
        return 2;
    }

    ServerFixture server;
    if (!server.start())
        return 1;
    const ServerFixture::Tokens tokens = server.signIn();
    const QString project = server.projectId(tokens.access);
    if (tokens.access.isEmpty() || project.isEmpty())
        return 1;

    QTemporaryDir dir;
    QStringList files;
    qint64 bytes = 0;
    for (int n = 0; n < count; ++n) {
        const QString path = dir.path() + QStringLiteral("/screenshot_%1.png").arg(1714986000000 + n * 1000);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray png = screenPng(n);
        bytes += png.size();
        file.write(png);
        files << path;
    }

    // curl, one process per file, into a time log of its own.
    const HttpResult started = server.startTimer(tokens.access, project);
    const QString curlLog = QString::fromStdString(started.data()["timeLog"]["id"].get<std::string>());
    QElapsedTimer clock;
    clock.start();
    for (const QString &path : std::as_const(files)) {
        QProcess process;
        process.start(curl,
                      {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                       QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + tokens.access,
                       QStringLiteral("-F"), QStringLiteral("timeLogId=") + curlLog, QStringLiteral("-F"),
                       QStringLiteral("capturedAt=2024-05-06 09:00:00.000"), QStringLiteral("-F"),
                       QStringLiteral("file=@") + path + QStringLiteral(";type=image/png"),
                       server.base.toString() + QStringLiteral("/api/v1/me/tracking/screenshots")});
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        if (process.state() != QProcess::NotRunning)
            loop.exec();
    }
    const qint64 curlMs = clock.elapsed();
    server.postJson(QStringLiteral("/api/v1/me/tracking/stop"), QByteArray("{}"), tokens.access);

    // The application's sync: the same files as one session recorded here.
    ErrorReporter reporter;
    StorageService storage(dir.path() + QStringLiteral("/prefs"), reporter);
    wait(storage.init());
    MemorySecureStore secure;
    // The application reads the time the server does: the tokens' expiry is in its time.
    FakeClock appClock(DateTime::fromMillisecondsSinceEpoch(server.clock.nowMs(), true).toLocal());
    UserLocalStorageService session(storage, secure, appClock);
    wait(session.saveAuthSession(tokens.access));
    ApiClient::Config config;
    config.baseUrl = server.base;
    config.session = &session;
    config.clock = &appClock;
    config.sleeper = &Sleeper::system();
    ApiClient api(config);
    TrackingApiImpl tracking(api);
    OfflineSessionStore store(storage, appClock);
    OfflineSession recorded;
    recorded.localId = QStringLiteral("local_1");
    recorded.projectId = project;
    recorded.startedAt = appClock.now().toLocal() - std::chrono::hours(1);
    recorded.endedAt = appClock.now().toLocal();
    recorded.status = OfflineSessionStatus::pendingSync;
    for (int n = 0; n < count; ++n) {
        OfflineScreenshot shot;
        shot.filePath = files.at(n);
        shot.capturedAt = recorded.startedAt + std::chrono::seconds(n);
        recorded.screenshots.append(shot);
    }
    wait(store.upsert(recorded));
    Outbox outbox(storage, appClock);
    SyncManager::Dependencies senderParts;
    senderParts.api = &tracking;
    senderParts.outbox = &outbox;
    senderParts.clock = &appClock;
    senderParts.timers = &Timers::system();
    SyncManager sync(senderParts);
    clock.restart();
    wait(sync.sync());
    const qint64 syncMs = clock.elapsed();
    const bool delivered = store.loadAll().isEmpty();

    std::printf("screenshots: %d (%.1f MB)\n", count, double(bytes) / 1e6);
    std::printf("curl, one after another: %lld ms\n", static_cast<long long>(curlMs));
    std::printf("sync of a stored session: %lld ms%s\n", static_cast<long long>(syncMs),
                delivered ? "" : " (NOT all delivered)");
    std::printf("ratio: %.2f\n", curlMs > 0 ? double(syncMs) / double(curlMs) : 0.0);
    return delivered ? 0 : 1;
}
