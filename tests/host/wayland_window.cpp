// A window of one colour for the Wayland suites: a native Wayland client with the app_id given
// (QT_QPA_PLATFORM=wayland), or, under Xwayland, an X client. Runs until it is ended.
// Usage: wayland_window APP_ID COLOUR

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {

class ColourWindow final : public QRasterWindow {
public:
    explicit ColourWindow(QColor colour) : m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), m_colour);
    }

private:
    QColor m_colour;
};

} // namespace

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    if (argc < 3)
        return 2;
    // Qt's Wayland platform sends the desktop file name as the toplevel's app_id.
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(argv[1]));
    ColourWindow window(QColor(QString::fromLatin1(argv[2])));
    window.resize(400, 300);
    window.show();
    return QGuiApplication::exec();
}
