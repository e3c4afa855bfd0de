#pragma once

#include <QDeadlineTimer>
#include <QObject>

#include <chrono>
#include <functional>

class QSessionManager;
class QSocketNotifier;

namespace velmora {

// Every way out of the program ends the same way, with status 0 and nothing written lost:
// SIGTERM, SIGINT and SIGHUP (the end of the desktop session sends the last two after the first)
// quit the event loop as the Quit menu item does, through a self-pipe read on the event loop;
// when the loop is quit (menu, tray, last window closed, signal, the session manager's "die")
// and when the desktop session asks the application to save its data, the pending writes are
// waited for, at most `bound`, so a stuck disk cannot keep the process alive.
//
// One instance per process, made after the application object and before its event loop runs.
class OrderlyExit : public QObject {
    Q_OBJECT
public:
    // Blocks until what was written is on disk, at most `bound`; false when some is still pending.
    using Flush = std::function<bool(std::chrono::milliseconds bound)>;

    explicit OrderlyExit(Flush flush, std::chrono::milliseconds bound = std::chrono::seconds(3),
                         QObject *parent = nullptr);
    // Puts the signals' default handling back.
    ~OrderlyExit() override;
    OrderlyExit(const OrderlyExit &) = delete;
    OrderlyExit &operator=(const OrderlyExit &) = delete;

    // False when the signal handlers could not be installed (then the signals end the process
    // at once, as without this class).
    bool handlesSignals() const { return m_notifier != nullptr; }

    // For after the event loop returned: waits for the writes other quit handlers made, within
    // what is left of the bound that began when the loop was quit.
    bool finish();

signals:
    // A handled signal arrived; the event loop is being quit.
    void signalReceived(int number);

private:
    void onSignalPipe();
    void onAboutToQuit();
    void onCommitData(QSessionManager &manager);
    bool flushWithin(QDeadlineTimer deadline, const QString &why);

    Flush m_flush;
    std::chrono::milliseconds m_bound;
    // Runs from the moment the event loop was quit: one bound for the whole way out.
    QDeadlineTimer m_leaving{QDeadlineTimer::Forever};
    bool m_quitting = false;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace velmora
