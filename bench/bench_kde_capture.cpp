// What a capture costs on KDE Plasma, through the real desktop portal, against KWin's own
// screenshot of the same output; and whether memory grows over many portal sessions.
//
// Portal path: one full "capture" call through the messenger with the portal handler, the cast
// session open: the KDE portal's ScreenCast of KWin's output over PipeWire. KWin 5.27's virtual
// outputs never announce a rendered frame to their casts, so in the headless session this pass
// ends without a picture and the benchmark says so; on a KWin that feeds them it times the pass.
// Session: what the portal costs each time a session opens from the restore token (after every
// release, and at each start of the program): CreateSession, SelectSources with the token, Start
// (KWin's streams made), no dialog. Memory: the resident size after 100 such sessions against
// after the first 10.
//
// KWin: its org.kde.KWin.ScreenShot2 CaptureScreen of the same output, its raw pixels read from the
// pipe and written as a PNG file as the program writes its own. KWin answers only programs whose
// desktop file asks for that interface: the benchmark writes one for itself.
//
// The consent is given once before, in the portal's own dialog (kde_share_dialog.py).
// Run inside the headless KDE session:
//   tests/support/kde_session.sh build/bench/bench/bench_kde_capture

#include "linux/portal_screenshot_channel_handler.h"
#include "linux/screen_cast_portal.h"
#include "platform/messenger.h"
#include "portal_bench_support.h"
#include "shared/async.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

QTemporaryDir *folder = nullptr;
Messenger *messenger = nullptr;
std::shared_ptr<ScreenCastPortal> portal;

QStringList capture(const QString &path) {
    return captureThrough(*messenger, path);
}

QCoro::Task<> askConsent(std::shared_ptr<bool> done) {
    co_await portal->requestConsent();
    *done = true;
}

// Opens a session (from the restore token, once there is one); true when it opened.
bool openSession() {
    auto done = std::make_shared<bool>(false);
    spawn(askConsent(done));
    return QTest::qWaitFor([&] { return *done; }, 60000) && portal->hasSession();
}

void BM_KdePortalCapture(benchmark::State &state) {
    const QString dir = folder->filePath(QStringLiteral("portal"));
    QDir().mkpath(dir);
    if (!portal->hasSession() && !openSession()) {
        state.SkipWithError("no session from the restore token");
        return;
    }
    int pass = 0;
    for (auto _ : state) {
        const QStringList files = capture(QStringLiteral("%1/%2.png").arg(dir).arg(pass++));
        if (files.isEmpty()) {
            state.SkipWithError("the portal gave no picture (KWin's virtual outputs send no frame)");
            return;
        }
    }
}
BENCHMARK(BM_KdePortalCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_KdePortalSession(benchmark::State &state) {
    for (auto _ : state) {
        portal->closeSession();
        if (!openSession()) {
            state.SkipWithError("no session from the restore token");
            return;
        }
    }
}
BENCHMARK(BM_KdePortalSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_KWinScreenShot(benchmark::State &state) {
    const QString dir = folder->filePath(QStringLiteral("kwin"));
    QDir().mkpath(dir);
    QDBusConnection bus = QDBusConnection::sessionBus();
    int pass = 0;
    for (auto _ : state) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        QDBusMessage shot = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureScreen"));
        shot << QStringLiteral("Virtual-0") << QVariantMap{{QStringLiteral("native-resolution"), true}}
             << QVariant::fromValue(QDBusUnixFileDescriptor(pipe[1]));
        ::close(pipe[1]);
        const QDBusMessage reply = bus.call(shot, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ::close(pipe[0]);
            state.SkipWithError(
                qPrintable(QStringLiteral("KWin's screenshot failed: ") + reply.errorMessage()));
            return;
        }
        const QVariantMap meta = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        const int width = meta.value(QStringLiteral("width")).toInt();
        const int height = meta.value(QStringLiteral("height")).toInt();
        const int stride = meta.value(QStringLiteral("stride")).toInt();
        QByteArray pixels(qsizetype(stride) * height, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < pixels.size()) {
            const ssize_t n = ::read(pipe[0], pixels.data() + got, size_t(pixels.size() - got));
            if (n <= 0)
                break;
            got += n;
        }
        ::close(pipe[0]);
        // KWin's raw format is a QImage::Format number.
        const QImage image(reinterpret_cast<const uchar *>(pixels.constData()), width, height, stride,
                           QImage::Format(meta.value(QStringLiteral("format")).toInt()));
        if (got != pixels.size() || image.isNull() ||
            !image.save(QStringLiteral("%1/%2.png").arg(dir).arg(pass++), "PNG")) {
            state.SkipWithError("KWin's screenshot gave no picture");
            return;
        }
    }
}
BENCHMARK(BM_KWinScreenShot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The resident memory after 100 sessions against after the first 10.
void BM_KdePortalSessionMemory(benchmark::State &state) {
    for (auto _ : state) {
        qint64 afterWarmUp = 0;
        for (int pass = 0; pass < 100; ++pass) {
            portal->closeSession();
            if (!openSession()) {
                state.SkipWithError("no session from the restore token");
                return;
            }
            if (pass == 9)
                afterWarmUp = residentKb();
        }
        state.counters["rss_after_10_MB"] = double(afterWarmUp) / 1024.0;
        state.counters["rss_after_100_MB"] = double(residentKb()) / 1024.0;
    }
}
BENCHMARK(BM_KdePortalSessionMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// KWin answers ScreenShot2 only to a program whose desktop file names the interface.
bool allowKWinScreenshots() {
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                 QStringLiteral("/applications");
    QDir().mkpath(applications);
    QFile entry(applications + QStringLiteral("/velmora-bench-kde-capture.desktop"));
    if (!entry.open(QIODevice::WriteOnly))
        return false;
    entry.write("[Desktop Entry]\nType=Application\nName=bench_kde_capture\nNoDisplay=true\nExec=" +
                QCoreApplication::applicationFilePath().toUtf8() +
                "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n");
    return entry.flush();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("VELMORA_KDE_SESSION")) {
        std::fprintf(stderr, "run inside tests/support/kde_session.sh\n");
        return 77;
    }
    if (!allowKWinScreenshots()) {
        std::fprintf(stderr, "cannot write the desktop file KWin's screenshots ask for\n");
        return 1;
    }
    QTemporaryDir dir;
    folder = &dir;
    Messenger channel;
    messenger = &channel;
    ScreenCastPortal::Options options;
    options.restoreTokenFile = dir.filePath(QStringLiteral("consent"));
    options.timeout = 15s;
    options.consentTimeout = 30s;
    portal = std::make_shared<ScreenCastPortal>(options);
    PortalScreenshotChannelHandler::registerWith(channel,
                                                 std::make_shared<PortalScreenshotChannelHandler>(portal));

    // The consent, once, in the portal's own dialog.
    QProcess dialogs;
    dialogs.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(DIALOG_DRIVER), QStringLiteral(KWIN_CLICK), QStringLiteral("share")});
    if (!openSession()) {
        std::fprintf(stderr, "no consent through the portal's dialog\n");
        return 1;
    }
    dialogs.kill();
    dialogs.waitForFinished();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    portal.reset();
    return 0;
}
