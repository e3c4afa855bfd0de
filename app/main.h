#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "velmora_app_export.h"

class QWidget;

namespace velmora {

class AppProviders;
class Messenger;
class MyApp;
class WindowManager;
struct AppSettings;

// What the host hands to the application's entry point.
class ConnectivityMonitor;

struct AppOptions {
    Messenger *messenger = nullptr;
    // Where velmora.conf is read from; empty for the configuration folder.
    QString settingsPath;
    // Replaces the window-management facility (tests).
    std::function<std::unique_ptr<WindowManager>(QWidget *window)> windowManager;
    // Started at login: the window stays off screen, in the tray, while the desktop has a tray.
    bool startInTray = false;
    // Replaces the system's connectivity monitor (tests that cut the connection).
    std::function<std::unique_ptr<ConnectivityMonitor>()> connectivityMonitor;
};

// The application's entry point and start sequence, which composes the application's objects in
// one place (AppProviders). These accessors are for the host and the start sequence only: every
// class below them is handed what it needs through its constructor.
class VELMORA_APP_EXPORT App {
public:
    static constexpr const char *applicationName = "velmora";
    static constexpr const char *displayName = "Velmora Desktop";

    // Names that decide the data and configuration folders; the host calls this first.
    static void configureIdentity();

    // Starts error reporting, then the application inside its guard.
    static QCoro::Task<> main(const AppOptions &options);
    static QCoro::Task<> _startApp();
    // Keeps the window reachable without a tray, and starting at login on after the first sign-in.
    static void _watchTray();
    // Runs one start-up step; a failure is logged and reported, never thrown.
    static QCoro::Task<> _guard(const QString &name, std::function<QCoro::Task<>()> step);

    // Blocks until the preference writes made so far are on disk, at most `bound`; false when
    // some are still pending then. The host calls it on its way out.
    static bool flushPendingWrites(std::chrono::milliseconds bound);

    static Messenger &messenger();
    static const AppSettings &settings();
    static QWidget *window();
    static MyApp *root();
    static WindowManager &windowManager();
    // The composition, from the start sequence's first step on.
    static AppProviders &appProviders();
};

} // namespace velmora
