// What the X11 host's capture and input counting cost.
//
// Capture: one full "capture" call through the messenger on a 3840x2160 screen of a private Xvfb
// (so the figure includes reading the root window, PNG encoding and writing), against scrot
// taking the same screen in the same run. While the call runs, a 1 ms timer on the main thread
// records the longest gap between its ticks: the longest time the window could not react.
// The screen shows a desktop-like picture (gradients, text, a noisy photo area), since a blank
// screen would make PNG encoding unrealistically cheap.
//
// Input: the CPU cost of reading and counting 10,000 synthetic XInput raw events.

#include "linux/input_monitor_channel_handler.h"
#include "linux/screenshot_channel_handler.h"
#include "linux/x_connection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <xcb/xinput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace velmora;

namespace {

constexpr int screenWidth = 3840;
constexpr int screenHeight = 2160;

struct Screen {
    QProcess server;
    QByteArray display;
    XConnection keeper; // keeps the server from resetting between captures
};
Screen *screen = nullptr;

// Mean wall time per capture of each contender, for the ratio printed at the end.
struct Timing {
    double totalSeconds = 0;
    qint64 runs = 0;
    double mean() const { return runs ? totalSeconds / double(runs) : 0; }
};
Timing velmoraTiming;
Timing scrotTiming;

QImage desktopPicture() {
    QImage picture(screenWidth, screenHeight, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient background(0, 0, screenWidth, screenHeight);
    background.setColorAt(0, QColor(32, 58, 96));
    background.setColorAt(1, QColor(120, 60, 110));
    painter.fillRect(picture.rect(), background);
    QRandomGenerator random(42);
    // Windows full of text.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    const QStringList words{QStringLiteral("tracker"), QStringLiteral("session"), QStringLiteral("project"),
                            QStringLiteral("invoice"), QStringLiteral("meeting"), QStringLiteral("review"),
                            QStringLiteral("the"),     QStringLiteral("and"),     QStringLiteral("report")};
    for (int w = 0; w < 6; ++w) {
        const QRect window(80 + w * 600, 80 + (w % 3) * 260, 1400, 1100);
        painter.fillRect(window, QColor(250, 250, 250));
        painter.fillRect(window.adjusted(0, 0, 0, -window.height() + 36), QColor(60, 60, 64));
        painter.setPen(QColor(30, 30, 30));
        for (int line = 0; line < 55; ++line) {
            QString text;
            for (int word = 0; word < 14; ++word)
                text += words.at(random.bounded(words.size())) + QLatin1Char(' ');
            painter.drawText(window.x() + 16, window.y() + 60 + line * 19, text);
        }
    }
    painter.end();
    // A photo-like area: smooth colour with sensor noise.
    for (int y = 1300; y < 2100; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 2200; x < 3700; ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x / 8 + noise) & 0xff, (y / 5 + noise) & 0xff, ((x + y) / 12 + noise) & 0xff);
        }
    }
    return picture;
}

// Draws the picture onto the root window, a band of rows per request.
bool paintRoot(const XConnection &x, const QImage &picture) {
    xcb_connection_t *c = x.get();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, x.root(), 0, nullptr);
    const qsizetype maxBytes = qsizetype(xcb_get_maximum_request_length(c)) * 4 - 64;
    const int rowsPerRequest = int(std::max<qsizetype>(1, maxBytes / picture.bytesPerLine()));
    for (int y = 0; y < picture.height(); y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, picture.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), gc, uint16_t(picture.width()), uint16_t(rows),
                      0, int16_t(y), 0, 24, uint32_t(picture.bytesPerLine() * rows),
                      picture.constScanLine(y));
    }
    xcb_free_gc(c, gc);
    XReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return !xcb_connection_has_error(c);
}

bool startScreen() {
    for (int number = 90; number < 140; ++number) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
            QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        screen = new Screen;
        screen->display = ":" + QByteArray::number(number);
        screen->server.start(QStringLiteral("Xvfb"),
                             {QString::fromLatin1(screen->display), QStringLiteral("-screen"),
                              QStringLiteral("0"),
                              QStringLiteral("%1x%2x24").arg(screenWidth).arg(screenHeight),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        for (int attempt = 0; attempt < 100 && !screen->keeper.isUsable(); ++attempt) {
            QThread::msleep(50);
            screen->keeper = XConnection::open(screen->display);
        }
        if (screen->keeper.isUsable())
            return paintRoot(screen->keeper, desktopPicture());
        screen->server.kill();
        screen->server.waitForFinished();
        delete screen;
        screen = nullptr;
    }
    return false;
}

void stopScreen() {
    if (!screen)
        return;
    screen->keeper = XConnection();
    screen->server.terminate();
    screen->server.waitForFinished(5000);
    delete screen;
    screen = nullptr;
}

qint64 folderBytes(const QString &path) {
    qint64 bytes = 0;
    for (const QFileInfo &info : QDir(path).entryInfoList(QDir::Files))
        bytes += info.size();
    return bytes;
}

void BM_CaptureThroughChannel(benchmark::State &state) {
    if (!screen) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Messenger messenger;
    ScreenshotChannelHandler::Options options;
    options.connect = defaultXConnector(screen->display);
    ScreenshotChannelHandler::registerWith(messenger, std::make_shared<ScreenshotChannelHandler>(options));
    QTemporaryDir dir;
    qint64 longestStallNs = 0;
    qint64 files = 0;
    int pass = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 stall = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stall = std::max(stall, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        ticker.start(1);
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
        stall = std::max(stall, sinceTick.nsecsElapsed());
        velmoraTiming.totalSeconds += double(wall.nsecsElapsed()) / 1e9;
        ++velmoraTiming.runs;
        longestStallNs = std::max(longestStallNs, stall);
        files = written.size();
    }
    state.counters["files"] = double(files);
    state.counters["main_stall_ms"] = double(longestStallNs) / 1e6;
    state.counters["png_MB_per_pass"] = double(folderBytes(dir.path())) / 1e6 / double(std::max(pass, 1));
}
BENCHMARK(BM_CaptureThroughChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same 1 ms ticker for as long as a capture takes, with nothing else running: the gaps that
// the machine's scheduler alone causes, to read main_stall_ms against.
void BM_MainThreadIdle(benchmark::State &state) {
    const qint64 span = std::max<qint64>(qint64(velmoraTiming.mean() * 1e9), 500000000);
    qint64 longestGapNs = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        ticker.start(1);
        while (wall.nsecsElapsed() < span)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.counters["main_gap_ms"] = double(longestGapNs) / 1e6;
}
BENCHMARK(BM_MainThreadIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Scrot(benchmark::State &state) {
    if (!screen) {
        state.SkipWithError("no Xvfb");
        return;
    }
    QTemporaryDir dir;
    int pass = 0;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(screen->display));
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        QProcess scrot;
        scrot.setProcessEnvironment(environment);
        scrot.start(QStringLiteral("scrot"),
                    {QStringLiteral("-o"), dir.filePath(QStringLiteral("scrot_%1.png").arg(++pass))});
        if (!scrot.waitForFinished(60000) || scrot.exitCode() != 0) {
            state.SkipWithError("scrot failed (is the scrot package installed?)");
            return;
        }
        scrotTiming.totalSeconds += double(wall.nsecsElapsed()) / 1e9;
        ++scrotTiming.runs;
    }
    state.counters["png_MB_per_pass"] = double(folderBytes(dir.path())) / 1e6 / double(std::max(pass, 1));
}
BENCHMARK(BM_Scrot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Raw events as the server sends them: the event words followed by one word of valuator mask.
std::vector<std::vector<uint32_t>> syntheticEvents(quint8 opcode, int count) {
    std::vector<std::vector<uint32_t>> events;
    QRandomGenerator random(7);
    for (int i = 0; i < count; ++i) {
        std::vector<uint32_t> words(sizeof(xcb_input_raw_button_press_event_t) / 4 + 1, 0);
        auto *event = reinterpret_cast<xcb_input_raw_button_press_event_t *>(words.data());
        event->response_type = XCB_GE_GENERIC;
        event->extension = opcode;
        const int pick = int(random.bounded(100));
        if (pick < 40) {
            event->event_type = XCB_INPUT_RAW_KEY_PRESS;
            event->detail = 38;
        } else if (pick < 50) {
            event->event_type = XCB_INPUT_RAW_BUTTON_PRESS;
            event->detail = 1 + random.bounded(9);
        } else {
            event->event_type = XCB_INPUT_RAW_MOTION;
            event->valuators_len = 1;
            words.back() = 0x3;
        }
        events.push_back(std::move(words));
    }
    return events;
}

void BM_CountInputEvents(benchmark::State &state) {
    constexpr quint8 opcode = 131;
    const auto events = syntheticEvents(opcode, 10000);
    qint64 fakeNow = 0;
    InputMonitorChannelHandler::Options options;
    options.connect = [] {
        return XConnection();
    };
    // Each event 1 ms after the previous one, so the movement throttle does its real work.
    options.clock = [&fakeNow] {
        return std::chrono::nanoseconds(fakeNow += 1000000);
    };
    InputMonitorChannelHandler handler(std::move(options));
    for (auto _ : state) {
        for (const auto &words : events)
            handler.count(InputMonitorChannelHandler::classify(
                reinterpret_cast<const xcb_generic_event_t *>(words.data()), opcode));
        benchmark::DoNotOptimize(handler.pendingCounts());
    }
    state.SetItemsProcessed(state.iterations() * qint64(events.size()));
}
BENCHMARK(BM_CountInputEvents)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // Fonts for the desktop picture, without a display of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!startScreen())
        std::fprintf(stderr, "could not start Xvfb %dx%d; the capture benchmarks are skipped\n", screenWidth,
                     screenHeight);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (velmoraTiming.runs && scrotTiming.runs)
        std::printf("capture of %dx%d: velmora %.0f ms, scrot %.0f ms, ratio velmora/scrot %.2f\n",
                    screenWidth, screenHeight, velmoraTiming.mean() * 1e3, scrotTiming.mean() * 1e3,
                    velmoraTiming.mean() / scrotTiming.mean());
    stopScreen();
    return 0;
}
