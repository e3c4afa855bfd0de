// Leaves the way the velmora program does, with one preference write under way: its store's file
// write is held until the program has begun to quit and then takes a while more, as on a slow
// disk. Without the wait on the way out, the process would end before the write.
//
//   exit_probe --dir DIR --way signal|quit|tray|window|stuck
//   stdout: "pending <writes>" once the write is queued and held (for --way signal the test
//           sends the signal then; the other ways leave on their own)
//
// --way stuck: the write never finishes; the program must still end, after the bound.

#include "linux/orderly_exit.h"
#include "platform/preferences_store.h"
#include "platform/window_manager.h"
#include "shared/async.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace velmora;

namespace {
// Holds the writer thread until opened.
class Gate {
public:
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
};
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("dir"), QStringLiteral("store folder"), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("way"), QStringLiteral("how to leave"), QStringLiteral("way")});
    parser.process(app);
    const QString way = parser.value(QStringLiteral("way"));

    // Never deleted: the writer thread may still wait on it when the process ends (--way stuck).
    Gate &gate = *new Gate();
    const auto slowDisk = [&gate](const QString &path, const QByteArray &bytes) {
        gate.pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return PreferencesStore::saveFile(path, bytes);
    };
    // Made once and never deleted, as the application's own store: its destructor, which waits
    // for the writes, does not run at exit.
    PreferencesStore *store = PreferencesStore::open(parser.value(QStringLiteral("dir")), slowDisk).release();

    // The write is let go when the program begins to quit: connected before OrderlyExit, so it
    // runs before the wait on the way out.
    if (way != QLatin1String("stuck"))
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [&gate] { gate.open(); });
    OrderlyExit orderly([store](std::chrono::milliseconds bound) { return store->flush(bound); });
    if (!orderly.handlesSignals())
        return 3;

    QWidget window;
    window.setWindowTitle(QStringLiteral("exit probe"));
    window.resize(200, 100);
    window.show();

    gate.close();
    auto written = store->setString(QStringLiteral("live_session"), QStringLiteral("written on the way out"));
    std::printf("pending %d\n", store->pendingWrites());
    std::fflush(stdout);

    QtWindowManager windows(&window);
    QTimer::singleShot(0, &app, [&] {
        if (way == QLatin1String("quit") || way == QLatin1String("stuck"))
            QCoreApplication::quit(); // the application menu's Quit
        else if (way == QLatin1String("tray"))
            spawn(windows.destroy()); // the tray menu's Quit
        else if (way == QLatin1String("window"))
            window.close(); // the window manager's close button
        // "signal": the test sends it.
    });
    const int status = QApplication::exec();
    orderly.finish();
    return status;
}
