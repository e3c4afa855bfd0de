#pragma once

#include "platform/window_manager.h"

#include <QSize>
#include <QStringList>

// A window manager that only writes down what it was asked, in order.
class RecordingWindowManager final : public velmora::WindowManager {
public:
    QStringList calls;

    QCoro::Task<> ensureInitialized() override { co_return; }
    QCoro::Task<> waitUntilReadyToShow(const velmora::WindowOptions &) override { co_return; }
    QCoro::Task<> setResizable(bool resizable) override {
        calls << QStringLiteral("resizable %1").arg(resizable ? "yes" : "no");
        co_return;
    }
    QCoro::Task<> setMaximizable(bool) override { co_return; }
    QCoro::Task<> setSize(const QSize &size) override {
        calls << QStringLiteral("size ") + text(size);
        co_return;
    }
    QCoro::Task<> setMinimumSize(const QSize &size) override {
        calls << QStringLiteral("min ") + text(size);
        co_return;
    }
    QCoro::Task<> setMaximumSize(const QSize &size) override {
        calls << QStringLiteral("max ") + text(size);
        co_return;
    }
    QCoro::Task<> show() override {
        calls << QStringLiteral("show");
        co_return;
    }
    QCoro::Task<> focus() override {
        calls << QStringLiteral("focus");
        co_return;
    }
    QCoro::Task<> destroy() override {
        calls << QStringLiteral("destroy");
        co_return;
    }

private:
    static QString text(const QSize &size) {
        return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    }
};
