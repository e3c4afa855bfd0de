#pragma once

#include <QColor>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {

struct WindowOptions {
    QSize size;
    QSize minimumSize;
    QSize maximumSize;
    bool center = true;
    QColor backgroundColor;
    bool skipTaskbar = false;
};

// Shapes and shows the application's one top-level window.
class VELMORA_APP_EXPORT WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual QCoro::Task<> ensureInitialized() = 0;
    // Applies the options to a window brought out of full-screen, maximised or minimised state;
    // completes when the window can be shown.
    virtual QCoro::Task<> waitUntilReadyToShow(const WindowOptions &options) = 0;
    virtual QCoro::Task<> setResizable(bool resizable) = 0;
    virtual QCoro::Task<> setMaximizable(bool maximizable) = 0;
    virtual QCoro::Task<> setSize(const QSize &size) = 0;
    virtual QCoro::Task<> setMinimumSize(const QSize &size) = 0;
    virtual QCoro::Task<> setMaximumSize(const QSize &size) = 0;
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> focus() = 0;
    // Closes the window for good, which ends the application.
    virtual QCoro::Task<> destroy() = 0;
};

// On a QWidget window.
class VELMORA_APP_EXPORT QtWindowManager final : public WindowManager {
public:
    explicit QtWindowManager(QWidget *window);
    ~QtWindowManager() override;

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(const WindowOptions &options) override;
    QCoro::Task<> setResizable(bool resizable) override;
    QCoro::Task<> setMaximizable(bool maximizable) override;
    QCoro::Task<> setSize(const QSize &size) override;
    QCoro::Task<> setMinimumSize(const QSize &size) override;
    QCoro::Task<> setMaximumSize(const QSize &size) override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    QCoro::Task<> destroy() override;

    // Shows the window's pages without putting the window on screen (a start in the tray); the
    // next show() puts it there.
    void showInBackground();
    bool isOnScreen() const;

    // The centre of the available area of the screen under the pointer (the primary screen when
    // the pointer is on none).
    static QPoint centredTopLeft(const QSize &size);

    // `size` bounded by the available area of the window's screen, less the window frame.
    QSize fitted(const QSize &size) const;

private:
    QWidget &window();
    void updateFlag(Qt::WindowType flag, bool on);
    void keepOnScreen();
    // Applies the sizes again once the window manager's frame is known or the window moved to
    // another screen.
    void refit();

    QPointer<QWidget> m_window;
    std::unique_ptr<QObject> m_frameWatch;
    QSize m_requested;
    QSize m_minimum;
    QSize m_maximum;
};

} // namespace velmora
