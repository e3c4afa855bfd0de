// A window of one colour for the Wayland suites: a native Wayland client with the app_id given
// (QT_QPA_PLATFORM=wayland), or, under Xwayland, an X client. Runs until it is ended.
// Usage: wayland_window APP_ID COLOUR [fullscreen|redrawing]
// Full screen, it also draws a white 64×64 square in its top left corner (so that a capture shows
// which way round it is) and prints "painted" once its first frame is drawn. Redrawing, it draws
// its same pixels anew ten times a second, as a window with a blinking caret changes: a compositor
// casts a window's frames as the window draws.

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>

namespace {

class ColourWindow final : public QRasterWindow {
public:
    ColourWindow(QColor colour, bool marked) : m_colour(colour), m_marked(marked) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), m_colour);
        if (!m_marked)
            return;
        painter.fillRect(QRect(0, 0, 64, 64), Qt::white);
        if (!m_told) {
            m_told = true;
            std::puts("painted");
            std::fflush(stdout);
        }
    }

private:
    QColor m_colour;
    bool m_marked;
    bool m_told = false;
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
    if (fullScreen)
        window.showFullScreen();
    else
        window.show();
    return QGuiApplication::exec();
}
