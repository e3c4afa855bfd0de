#include "platform/window_manager.h"

#include <QCoreApplication>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>

namespace velmora {

QtWindowManager::QtWindowManager(QWidget *window) : m_window(window) {}

QWidget &QtWindowManager::window() {
    if (!m_window)
        throw std::runtime_error("the application window is gone");
    return *m_window;
}

QCoro::Task<> QtWindowManager::ensureInitialized() {
    window();
    co_return;
}

QPoint QtWindowManager::centredTopLeft(const QSize &size) {
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = screen->availableGeometry();
    return area.center() - QPoint(size.width() / 2, size.height() / 2) + QPoint(1, 1);
}

QCoro::Task<> QtWindowManager::waitUntilReadyToShow(const WindowOptions &options) {
    QWidget &w = window();
    w.setWindowState(w.windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    m_minimum = options.minimumSize;
    m_maximum = options.maximumSize;
    if (m_minimum.isValid())
        w.setMinimumSize(m_minimum);
    if (m_maximum.isValid())
        w.setMaximumSize(m_maximum);
    if (options.size.isValid())
        w.resize(options.size);
    if (options.center)
        w.move(centredTopLeft(w.size()));
    if (options.backgroundColor.isValid()) {
        QPalette palette = w.palette();
        palette.setColor(QPalette::Window, options.backgroundColor);
        w.setPalette(palette);
        w.setAutoFillBackground(true);
    }
    updateFlag(Qt::Tool, options.skipTaskbar);
    co_return;
}

void QtWindowManager::updateFlag(Qt::WindowType flag, bool on) {
    QWidget &w = window();
    const bool visible = w.isVisible();
    Qt::WindowFlags flags = w.windowFlags() | Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowCloseButtonHint;
    flags.setFlag(flag, on);
    if (flags != w.windowFlags()) {
        w.setWindowFlags(flags);
        if (visible)
            w.show(); // changing flags hides a shown window
    }
}

QCoro::Task<> QtWindowManager::setResizable(bool resizable) {
    QWidget &w = window();
    if (resizable) {
        w.setMinimumSize(m_minimum.isValid() ? m_minimum : QSize(0, 0));
        w.setMaximumSize(m_maximum.isValid() ? m_maximum : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    } else {
        w.setFixedSize(w.size());
    }
    co_return;
}

QCoro::Task<> QtWindowManager::setMaximizable(bool maximizable) {
    updateFlag(Qt::WindowMaximizeButtonHint, maximizable);
    co_return;
}

QCoro::Task<> QtWindowManager::setSize(const QSize &size) {
    window().resize(size);
    co_return;
}

QCoro::Task<> QtWindowManager::setMinimumSize(const QSize &size) {
    m_minimum = size;
    window().setMinimumSize(size);
    co_return;
}

QCoro::Task<> QtWindowManager::setMaximumSize(const QSize &size) {
    m_maximum = size;
    window().setMaximumSize(size);
    co_return;
}

QCoro::Task<> QtWindowManager::show() {
    window().show();
    co_return;
}

QCoro::Task<> QtWindowManager::focus() {
    QWidget &w = window();
    w.raise();
    w.activateWindow();
    co_return;
}

QCoro::Task<> QtWindowManager::destroy() {
    if (m_window)
        m_window->close();
    // The tray keeps the application alive without a window, so quitting is explicit.
    QCoreApplication::quit();
    co_return;
}

} // namespace velmora
