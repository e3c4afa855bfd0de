// What a Wayland capture costs.
//
// Portal path: one full "capture" call through the messenger with the portal handler, the cast
// session already open (as it stays between captures): a 1920x1080 BGRx PipeWire stream served by
// a portal the benchmark runs on a private session bus (the desktop's own portal cannot cast
// without a GPU), so the figure includes OpenPipeWireRemote, linking a stream, taking a frame,
// converting it, PNG encoding and writing.
//
// grim: the same picture on a 1920x1080 output of a headless sway (pixman renderer, the picture as
// its background), captured to a PNG file. The benchmark starts that sway itself (as the user
// "nobody" when run as root, since sway refuses root); VELMORA_BENCH_WAYLAND_DISPLAY and
// VELMORA_BENCH_WAYLAND_RUNTIME_DIR point it at one already running instead.
//
// Run inside a private session bus: scripts/test-session build/bench/bench/bench_portal_capture

#include "linux/portal_screenshot_channel_handler.h"
#include "linux/screen_cast_portal.h"

#include "pipewire_test_source.h"
#include "stand_in_portal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace velmora;

namespace {

constexpr int width = 1920;
constexpr int height = 1080;

struct Timing {
    double totalSeconds = 0;
    qint64 runs = 0;
    double mean() const { return runs ? totalSeconds / double(runs) : 0; }
};
Timing portalTiming;
Timing grimTiming;

QImage desktopPicture() {
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient background(0, 0, width, height);
    background.setColorAt(0, QColor(32, 58, 96));
    background.setColorAt(1, QColor(120, 60, 110));
    painter.fillRect(picture.rect(), background);
    QRandomGenerator random(42);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    const QStringList words{QStringLiteral("tracker"), QStringLiteral("session"), QStringLiteral("project"),
                            QStringLiteral("invoice"), QStringLiteral("meeting"), QStringLiteral("review"),
                            QStringLiteral("the"),     QStringLiteral("and"),     QStringLiteral("report")};
    for (int w = 0; w < 3; ++w) {
        const QRect window(60 + w * 420, 60 + w * 120, 900, 700);
        painter.fillRect(window, QColor(250, 250, 250));
        painter.fillRect(window.adjusted(0, 0, 0, -window.height() + 36), QColor(60, 60, 64));
        painter.setPen(QColor(30, 30, 30));
        for (int line = 0; line < 34; ++line) {
            QString text;
            for (int word = 0; word < 9; ++word)
                text += words.at(random.bounded(words.size())) + QLatin1Char(' ');
            painter.drawText(window.x() + 16, window.y() + 60 + line * 19, text);
        }
    }
    painter.end();
    // A photo-like area: smooth colour with sensor noise.
    for (int y = 650; y < 1050; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 1100; x < 1850; ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x / 8 + noise) & 0xff, (y / 5 + noise) & 0xff, ((x + y) / 12 + noise) & 0xff);
        }
    }
    return picture;
}

// A headless sway showing the picture on one 1920x1080 output, for grim.
struct Compositor {
    QTemporaryDir dir;
    QProcess sway;
    QProcessEnvironment environment;
    bool ready = false;
    QString why;

    bool start(const QImage &picture) {
        const QByteArray display = qgetenv("VELMORA_BENCH_WAYLAND_DISPLAY");
        environment = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty()) {
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(display));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                               QString::fromLocal8Bit(qgetenv("VELMORA_BENCH_WAYLAND_RUNTIME_DIR")));
            return ready = true;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty()) {
            why = QStringLiteral("no sway");
            return false;
        }
        const QString background = dir.filePath(QStringLiteral("desktop.png"));
        const QString config = dir.filePath(QStringLiteral("config"));
        picture.save(background, "PNG");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("output HEADLESS-1 resolution %1x%2 bg %3 stretch\n")
                       .arg(width)
                       .arg(height)
                       .arg(background)
                       .toUtf8());
        file.close();
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment swayEnvironment;
        swayEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        swayEnvironment.insert(QStringLiteral("HOME"), dir.path());
        swayEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        swayEnvironment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        swayEnvironment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        swayEnvironment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        sway.setProcessEnvironment(swayEnvironment);
        sway.setStandardOutputFile(dir.filePath(QStringLiteral("sway.log")));
        sway.setStandardErrorFile(dir.filePath(QStringLiteral("sway.log")));
        if (::geteuid() == 0) {
            // sway refuses to run as root.
            const QByteArray path = QFile::encodeName(dir.path());
            if (::chown(path.constData(), 65534, 65534) != 0 ||
                ::chown(QFile::encodeName(background).constData(), 65534, 65534) != 0 ||
                ::chown(QFile::encodeName(config).constData(), 65534, 65534) != 0) {
                why = QStringLiteral("cannot hand the sway folder to nobody");
                return false;
            }
            sway.start(QStringLiteral("setpriv"),
                       {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), QStringLiteral("sway"), QStringLiteral("-c"),
                        config});
        } else {
            sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), config});
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        const QString socket = dir.filePath(QStringLiteral("wayland-1"));
        if (!QTest::qWaitFor([&] { return QFile::exists(socket) || sway.state() == QProcess::NotRunning; },
                             10000) ||
            sway.state() == QProcess::NotRunning) {
            why = QStringLiteral("sway did not start (see its log)");
            return false;
        }
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
        // The background is drawn once swaybg has loaded the picture: grim's first picture shows it.
        const QString probe = dir.filePath(QStringLiteral("probe.png"));
        const bool drawn = QTest::qWaitFor(
            [&] {
                QProcess grim;
                grim.setProcessEnvironment(environment);
                grim.start(QStringLiteral("grim"),
                           {QStringLiteral("-o"), QStringLiteral("HEADLESS-1"), probe});
                if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
                    return false;
                const QImage shot(probe);
                return !shot.isNull() && shot.pixel(width - 2, 2) == picture.pixel(width - 2, 2);
            },
            10000);
        if (!drawn) {
            why = QStringLiteral("grim cannot capture sway's output");
            return false;
        }
        return ready = true;
    }

    ~Compositor() {
        if (sway.state() != QProcess::NotRunning) {
            sway.terminate();
            if (!sway.waitForFinished(5000))
                sway.kill();
        }
    }
};

QImage *picture = nullptr;
Compositor *compositor = nullptr;
PipeWireDaemon *pipeWireDaemon = nullptr;
PipeWireTestSource *source = nullptr;

qint64 folderBytes(const QString &path) {
    qint64 bytes = 0;
    for (const QFileInfo &info : QDir(path).entryInfoList(QDir::Files))
        bytes += info.size();
    return bytes;
}

void BM_PortalCapture(benchmark::State &state) {
    if (!source) {
        state.SkipWithError("no PipeWire daemon");
        return;
    }
    StandInPortal::Config config;
    config.monitors = {*picture};
    StandInPortal portal(pipeWireDaemon, source, config);
    if (!portal.isRegistered()) {
        state.SkipWithError("no session bus for the portal (run under scripts/test-session)");
        return;
    }
    QTemporaryDir dir;
    ScreenCastPortal::Options options;
    options.service = portal.service();
    options.restoreTokenFile = dir.filePath(QStringLiteral("consent"));
    auto cast = std::make_shared<ScreenCastPortal>(options);
    Messenger messenger;
    PortalScreenshotChannelHandler::registerWith(messenger,
                                                 std::make_shared<PortalScreenshotChannelHandler>(cast));
    int pass = 0;
    auto captureOnce = [&] {
        bool answered = false;
        QStringList written;
        messenger.invokeMethod(QStringLiteral("com.velmora.screenshot"), QStringLiteral("capture"),
                               QVariantMap{{QStringLiteral("path"),
                                            dir.filePath(QStringLiteral("screenshot_%1.png").arg(++pass))}},
                               [&](const ChannelResponse &response) {
                                   written = response.value.toStringList();
                                   answered = true;
                               });
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return written;
    };
    // The session opens once, with the consent; captures after it are what the tracker repeats.
    if (captureOnce().size() != 1) {
        state.SkipWithError("the first capture gave no picture");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const QStringList written = captureOnce();
        portalTiming.totalSeconds += double(wall.nsecsElapsed()) / 1e9;
        ++portalTiming.runs;
        if (written.size() != 1) {
            state.SkipWithError("a capture gave no picture");
            return;
        }
    }
    state.counters["png_MB_per_pass"] = double(folderBytes(dir.path())) / 1e6 / double(std::max(pass, 1));
}
BENCHMARK(BM_PortalCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Grim(benchmark::State &state) {
    if (!compositor || !compositor->ready) {
        state.SkipWithError(qPrintable(QStringLiteral("grim not measured: ") +
                                       (compositor ? compositor->why : QStringLiteral("no compositor"))));
        return;
    }
    QTemporaryDir dir;
    int pass = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        QProcess grim;
        grim.setProcessEnvironment(compositor->environment);
        grim.start(QStringLiteral("grim"), {QStringLiteral("-o"), QStringLiteral("HEADLESS-1"),
                                            dir.filePath(QStringLiteral("grim_%1.png").arg(++pass))});
        if (!grim.waitForFinished(60000) || grim.exitCode() != 0) {
            state.SkipWithError("grim failed (is the grim package installed?)");
            return;
        }
        grimTiming.totalSeconds += double(wall.nsecsElapsed()) / 1e9;
        ++grimTiming.runs;
    }
    state.counters["png_MB_per_pass"] = double(folderBytes(dir.path())) / 1e6 / double(std::max(pass, 1));
}
BENCHMARK(BM_Grim)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    // Fonts for the desktop picture, without a display of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    QImage desktop = desktopPicture();
    picture = &desktop;

    auto pipewire = std::make_unique<PipeWireDaemon>();
    std::unique_ptr<PipeWireTestSource> casts;
    if (pipewire->start()) {
        casts = std::make_unique<PipeWireTestSource>(pipewire->socketPath());
        if (casts->isConnected()) {
            pipeWireDaemon = pipewire.get();
            source = casts.get();
        }
    } else {
        std::fprintf(stderr, "%s; the portal path is not measured\n", qPrintable(pipewire->why()));
    }
    auto sway = std::make_unique<Compositor>();
    if (!sway->start(desktop))
        std::fprintf(stderr, "grim is not measured: %s\n", qPrintable(sway->why));
    compositor = sway.get();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (portalTiming.runs && grimTiming.runs)
        std::printf("capture of %dx%d: portal path %.1f ms, grim %.1f ms, ratio portal/grim %.2f\n", width,
                    height, portalTiming.mean() * 1e3, grimTiming.mean() * 1e3,
                    portalTiming.mean() / grimTiming.mean());
    else if (portalTiming.runs)
        std::printf("capture of %dx%d: portal path %.1f ms (grim not measured)\n", width, height,
                    portalTiming.mean() * 1e3);
    compositor = nullptr;
    source = nullptr;
    pipeWireDaemon = nullptr;
    sway.reset();
    casts.reset();
    pipewire.reset();
    return 0;
}
