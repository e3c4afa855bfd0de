// A window of one colour for the Wayland suites: a native Wayland client with the app_id given
// (QT_QPA_PLATFORM=wayland), or, under Xwayland, an X client. Runs until it is ended.
// Usage: wayland_window APP_ID COLOUR [fullscreen [SCREEN]|redrawing]
// Full screen, it also draws a white 64×64 square in its top left corner (so that a capture shows
// which way round it is) and prints "painted" once its first frame is drawn. Redrawing, it draws
// its same pixels anew ten times a second, as a window with a blinking caret changes: a compositor
// casts a window's frames as the window draws.

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

class ColourWindow final : public QRasterWindow {
public:
    ColourWindow(QColor colour, bool marked) : m_colour(colour), m_marked(marked) {}
    // Full screen on `target` once its first frame is drawn (so the window is mapped).
    void fullScreenAfterFirstFrame(QScreen *target) { m_target = target; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), m_colour);
        if (m_target) {
            // The compositor's placement has moved the window's screen meanwhile.
            QTimer::singleShot(0, this, [this, target = m_target] {
                setScreen(target);
                showFullScreen();
            });
            m_target = nullptr;
        }
        if (!m_marked)
            return;
        painter.fillRect(QRect(0, 0, 64, 64), Qt::white);
        // Told once the frame covers the whole screen.
        if (!m_told && screen() && size() == screen()->size()) {
            m_told = true;
            std::puts("painted");
            std::fflush(stdout);
        }
    }

private:
    QColor m_colour;
    bool m_marked;
    bool m_told = false;
    QScreen *m_target = nullptr;
};

} // namespace

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    if (argc < 3)
        return 2;
    // Qt's Wayland platform sends the desktop file name as the toplevel's app_id.
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(argv[1]));
    const bool fullScreen = argc > 3 && qstrcmp(argv[3], "fullscreen") == 0;
    ColourWindow window(QColor(QString::fromLatin1(argv[2])), fullScreen);
    window.resize(400, 300);
    QTimer redraw;
    if (argc > 3 && qstrcmp(argv[3], "redrawing") == 0) {
        QObject::connect(&redraw, &QTimer::timeout, &window, [&window] { window.update(); });
        redraw.start(100);
    }
    // On the screen given (its index), else where the compositor puts it. A compositor places a
    // new window where it likes and moves only a mapped one to the screen asked for: the window is
    // shown first, then made full screen there.
    if (fullScreen && argc > 4) {
        QScreen *screen = QGuiApplication::screens().value(QString::fromLatin1(argv[4]).toInt());
        if (!screen)
            return 2;
        window.setScreen(screen);
        window.fullScreenAfterFirstFrame(screen);
        window.show();
    } else if (fullScreen) {
        window.showFullScreen();
    } else {
        window.show();
    }
    return QGuiApplication::exec();
}
