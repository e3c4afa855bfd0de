#include "platform/window_manager.h"

#include <QCoreApplication>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace velmora {

namespace {

// Calls back on the events of one widget.
class EventHook final : public QObject {
public:
    EventHook(QWidget *watched, std::function<void(QEvent::Type)> onEvent) : m_onEvent(std::move(onEvent)) {
        if (watched)
            watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        m_onEvent(event->type());
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QEvent::Type)> m_onEvent;
};

} // namespace

QtWindowManager::QtWindowManager(QWidget *window) : m_window(window) {
    // The frame a window manager adds is known only once the window is on screen; a move follows.
    m_frameWatch = std::make_unique<EventHook>(window, [this](QEvent::Type type) {
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show ||
            type == QEvent::WindowActivate || type == QEvent::ScreenChangeInternal)
            refit();
    });
}

QtWindowManager::~QtWindowManager() = default;

void QtWindowManager::refit() {
    if (!m_window || !m_window->isVisible())
        return;
    QWidget &w = *m_window;
    // Only ever smaller: a limit the screen has room for stays as it was set.
    if (m_minimum.isValid() && w.minimumHeight() > fitted(m_minimum).height())
        w.setMinimumSize(fitted(m_minimum));
    if (m_maximum.isValid() && w.maximumHeight() > fitted(m_maximum).height())
        w.setMaximumSize(fitted(m_maximum));
    const QSize wanted = fitted(m_requested.isValid() ? m_requested : w.size());
    if (w.height() > wanted.height() || w.width() > wanted.width())
        w.resize(w.size().boundedTo(wanted));
    keepOnScreen();
}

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
    const QPoint centred = area.center() - QPoint(size.width() / 2, size.height() / 2) + QPoint(1, 1);
    // A window as large as the area starts at its top left, never above or left of it.
    return QPoint(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
}

QSize QtWindowManager::fitted(const QSize &size) const {
    if (!m_window || !size.isValid())
        return size;
    QScreen *screen = m_window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return size;
    // The window manager's frame counts too, once it is known (asked of the window itself: the
    // widget's own idea of its frame is updated only when it moves).
    QSize frame(0, 0);
    if (m_window->isVisible() && m_window->windowHandle()) {
        const QMargins margins = m_window->windowHandle()->frameMargins();
        frame = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    const QSize room = screen->availableGeometry().size() - frame.expandedTo(QSize(0, 0));
    return size.boundedTo(room);
}

QCoro::Task<> QtWindowManager::waitUntilReadyToShow(const WindowOptions &options) {
    QWidget &w = window();
    w.setWindowState(w.windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    m_minimum = options.minimumSize;
    m_maximum = options.maximumSize;
    if (m_minimum.isValid())
        w.setMinimumSize(fitted(m_minimum));
    if (m_maximum.isValid())
        w.setMaximumSize(fitted(m_maximum));
    if (options.size.isValid()) {
        m_requested = options.size;
        w.resize(fitted(options.size));
    }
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
        w.setMinimumSize(m_minimum.isValid() ? fitted(m_minimum) : QSize(0, 0));
        w.setMaximumSize(m_maximum.isValid() ? fitted(m_maximum) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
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
    QWidget &w = window();
    m_requested = size;
    w.resize(fitted(size));
    keepOnScreen();
    co_return;
}

QCoro::Task<> QtWindowManager::setMinimumSize(const QSize &size) {
    m_minimum = size;
    window().setMinimumSize(fitted(size));
    co_return;
}

QCoro::Task<> QtWindowManager::setMaximumSize(const QSize &size) {
    m_maximum = size;
    window().setMaximumSize(fitted(size));
    co_return;
}

void QtWindowManager::keepOnScreen() {
    QWidget &w = window();
    QScreen *screen = w.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = w.windowHandle() ? w.windowHandle()->frameGeometry() : w.frameGeometry();
    // Moved up or left just enough for the grown window to end inside the area.
    QPoint topLeft = frame.topLeft();
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - frame.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - frame.height())));
    if (topLeft != frame.topLeft())
        w.move(topLeft);
}

QCoro::Task<> QtWindowManager::show() {
    QWidget &w = window();
    if (w.testAttribute(Qt::WA_DontShowOnScreen)) {
        // Started in the tray: the pages ran without a window on screen; now it gets one.
        w.hide();
        w.setAttribute(Qt::WA_DontShowOnScreen, false);
    }
    // Brought back from the task bar or the tray as well as shown the first time.
    w.setWindowState(w.windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen));
    w.show();
    co_return;
}

QCoro::Task<> QtWindowManager::focus() {
    QWidget &w = window();
    if (w.windowState() & Qt::WindowMinimized)
        w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    w.raise();
    w.activateWindow();
    co_return;
}

void QtWindowManager::showInBackground() {
    QWidget &w = window();
    // Shown as far as the widgets are concerned (the pages start their work on being shown), but
    // without a window on screen.
    w.setAttribute(Qt::WA_DontShowOnScreen, true);
    w.show();
}

bool QtWindowManager::isOnScreen() const {
    return m_window && m_window->isVisible() && !m_window->testAttribute(Qt::WA_DontShowOnScreen);
}

QCoro::Task<> QtWindowManager::destroy() {
    if (m_window)
        m_window->close();
    // The tray keeps the application alive without a window, so quitting is explicit.
    QCoreApplication::quit();
    co_return;
}

} // namespace velmora
