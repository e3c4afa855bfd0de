// What a capture costs on GNOME, through the real desktop portal, against GNOME Shell's own
// screenshot of the same output; and whether memory grows over many captures.
//
// Portal path: one full "capture" call through the messenger with the portal handler, the cast
// session open (as it stays between captures): the GNOME portal's ScreenCast of Mutter's output
// over PipeWire (shared memory, software rendering), a frame taken, converted, PNG-encoded and
// written. The consent is given once before, in the portal's dialog, over AT-SPI.
//
// GNOME Shell: its org.gnome.Shell.Screenshot of the whole output to a PNG file. The Shell answers
// only a few callers (GNOME's screenshot tool among them), so on this private session bus the
// benchmark takes that tool's name.
//
// Run inside the headless GNOME Shell session:
//   VELMORA_GNOME_SHELL=1 tests/support/gnome_session.sh build/bench/bench/bench_gnome_capture

#include "linux/allocator_tuning.h"
#include "linux/portal_screenshot_channel_handler.h"
#include "linux/screen_cast_portal.h"
#include "platform/messenger.h"
#include "portal_bench_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

QTemporaryDir *folder = nullptr;
Messenger *messenger = nullptr;

QStringList capture(const QString &path) {
    return captureThrough(*messenger, path);
}

void BM_GnomePortalCapture(benchmark::State &state) {
    const QString dir = folder->filePath(QStringLiteral("portal"));
    QDir().mkpath(dir);
    int pass = 0;
    for (auto _ : state) {
        const QStringList files = capture(QStringLiteral("%1/%2.png").arg(dir).arg(pass++));
        if (files.size() != 1) {
            state.SkipWithError("the portal gave no picture");
            return;
        }
    }
}
BENCHMARK(BM_GnomePortalCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_GnomeShellScreenshot(benchmark::State &state) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QStringLiteral("org.gnome.Screenshot"))) {
        state.SkipWithError("cannot take org.gnome.Screenshot's name");
        return;
    }
    const QString dir = folder->filePath(QStringLiteral("shell"));
    QDir().mkpath(dir);
    int pass = 0;
    for (auto _ : state) {
        QDBusMessage shot = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
        shot << false << false << QStringLiteral("%1/%2.png").arg(dir).arg(pass++);
        const QDBusMessage reply = bus.call(shot, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool()) {
            state.SkipWithError(
                qPrintable(QStringLiteral("GNOME Shell's screenshot failed: ") + reply.errorMessage()));
            break;
        }
    }
    bus.unregisterService(QStringLiteral("org.gnome.Screenshot"));
}
BENCHMARK(BM_GnomeShellScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The resident memory after 100 captures against after the first 10, the session open throughout,
// with the allocator tuned as the host tunes it.
void BM_GnomePortalMemory(benchmark::State &state) {
    const QString dir = folder->filePath(QStringLiteral("memory"));
    QDir().mkpath(dir);
    for (auto _ : state) {
        qint64 afterWarmUp = 0;
        for (int pass = 0; pass < 100; ++pass) {
            const QString file = QStringLiteral("%1/shot.png").arg(dir);
            if (capture(file).size() != 1) {
                state.SkipWithError("the portal gave no picture");
                return;
            }
            QFile::remove(file);
            if (pass == 9)
                afterWarmUp = residentKb();
        }
        state.counters["rss_after_10_MB"] = double(afterWarmUp) / 1024.0;
        state.counters["rss_after_100_MB"] = double(residentKb()) / 1024.0;
    }
}
BENCHMARK(BM_GnomePortalMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    // The host's allocator settings: without them, glibc keeps a freed frame's megabytes in the
    // heap whenever a small allocation lands above it, and the resident size measures that.
    tuneAllocator();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("VELMORA_GNOME_SHELL")) {
        std::fprintf(stderr, "run inside VELMORA_GNOME_SHELL=1 tests/support/gnome_session.sh\n");
        return 77;
    }
    QTemporaryDir dir;
    folder = &dir;
    Messenger channel;
    messenger = &channel;
    ScreenCastPortal::Options options;
    options.restoreTokenFile = dir.filePath(QStringLiteral("consent"));
    auto portal = std::make_shared<ScreenCastPortal>(options);
    PortalScreenshotChannelHandler::registerWith(channel,
                                                 std::make_shared<PortalScreenshotChannelHandler>(portal));

    // The consent, once, in the portal's own dialog; the session then stays open.
    QProcess dialogs;
    dialogs.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(DIALOG_DRIVER), QStringLiteral("share")});
    if (capture(dir.filePath(QStringLiteral("first.png"))).size() != 1) {
        std::fprintf(stderr, "no picture through the portal\n");
        return 1;
    }
    dialogs.kill();
    dialogs.waitForFinished();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
