#pragma once

#include "platform/messenger.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

// Stand-ins for the host's four channel handlers, registered on a real messenger: captures write
// real PNG files, the input stream can be fed counts, and every call is recorded.
class FakeHost {
public:
    struct InputStream : velmora::StreamHandler {
        void onListen(const QVariant &, const velmora::EventSink &events) override {
            sink = events;
            ++listens;
        }
        void onCancel(const QVariant &) override {
            sink = {};
            ++cancels;
        }
        velmora::EventSink sink;
        int listens = 0;
        int cancels = 0;
    };

    int monitors = 1;           // images per capture
    bool captureDenied = false; // answer an empty list
    bool holdCaptures = false;  // captures wait for releaseCaptures()
    bool holdActiveApp = false; // the active application's answers wait for releaseActiveApp()
    QVariant activeApp = QStringLiteral("Code");
    // The answer to "getActiveAppAdvice"; unset: not implemented, as on X11.
    std::optional<QVariant> activeAppAdvice;
    int activeAppAdviceCalls = 0;
    QString permissionAnswer = QStringLiteral("granted");
    int captureCalls = 0;
    int releaseCalls = 0; // "release" calls on the screenshot channel
    QStringList permissionCalls;
    std::shared_ptr<InputStream> input = std::make_shared<InputStream>();

    explicit FakeHost(velmora::Messenger &messenger) : m_messenger(messenger) {
        messenger.setMethodCallHandler(
            QStringLiteral("com.velmora.screenshot"),
            [this](const velmora::MethodCall &call, const velmora::MethodResult &result) {
                if (call.method == QLatin1String("release")) {
                    ++releaseCalls;
                    result.success(QVariant());
                    return;
                }
                if (call.method != QLatin1String("capture")) {
                    result.notImplemented();
                    return;
                }
                ++captureCalls;
                const QString path = call.arguments.toMap().value("path").toString();
                if (holdCaptures)
                    m_heldCaptures.append({path, result});
                else
                    result.success(capture(path));
            });
        messenger.setMethodCallHandler(
            QStringLiteral("com.velmora.system"),
            [this](const velmora::MethodCall &call, const velmora::MethodResult &result) {
                if (call.method == QLatin1String("getActiveApp") && holdActiveApp)
                    m_heldActiveApp.append(result);
                else if (call.method == QLatin1String("getActiveApp"))
                    result.success(activeApp);
                else if (call.method == QLatin1String("getActiveAppAdvice") && activeAppAdvice) {
                    ++activeAppAdviceCalls;
                    result.success(*activeAppAdvice);
                } else
                    result.notImplemented();
            });
        messenger.setMethodCallHandler(
            QStringLiteral("com.velmora.permissions"),
            [this](const velmora::MethodCall &call, const velmora::MethodResult &result) {
                permissionCalls << call.method;
                result.success(permissionAnswer);
            });
        messenger.setStreamHandler(QStringLiteral("com.velmora.input"), input);
    }

    ~FakeHost() {
        for (const char *channel :
             {"com.velmora.screenshot", "com.velmora.system", "com.velmora.permissions"})
            m_messenger.setMethodCallHandler(QString::fromLatin1(channel), nullptr);
        m_messenger.setStreamHandler(QStringLiteral("com.velmora.input"), nullptr);
    }

    // Answers the captures held so far, as a slow capture finally does.
    void releaseCaptures() {
        const QList<std::pair<QString, velmora::MethodResult>> held = std::exchange(m_heldCaptures, {});
        for (const auto &[path, result] : held)
            result.success(capture(path));
    }
    int heldCaptures() const { return int(m_heldCaptures.size()); }
    // Answers the active application's requests held so far.
    void releaseActiveApp() {
        const QList<velmora::MethodResult> held = std::exchange(m_heldActiveApp, {});
        for (const velmora::MethodResult &result : held)
            result.success(activeApp);
    }
    int heldActiveAppRequests() const { return int(m_heldActiveApp.size()); }

    // Sends one batch of counts on the input stream, as the host does once a second.
    void sendInput(qint64 keys, qint64 clicks = 0, qint64 scrolls = 0, qint64 movements = 0) {
        input->sink.success(QVariantMap{{"keyboardStrokes", keys},
                                        {"mouseClicks", clicks},
                                        {"mouseScrolls", scrolls},
                                        {"mouseMovements", movements}});
    }

private:
    QStringList capture(const QString &basePath) {
        QStringList written;
        if (captureDenied || basePath.isEmpty())
            return written;
        const QString stem = basePath.endsWith(QLatin1String(".png")) ? basePath.chopped(4) : basePath;
        for (int i = 0; i < monitors; ++i) {
            const QString path =
                monitors == 1 ? stem + QStringLiteral(".png") : stem + QStringLiteral("_%1.png").arg(i);
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            if (image.save(path, "PNG"))
                written << path;
        }
        return written;
    }

    velmora::Messenger &m_messenger;
    QList<std::pair<QString, velmora::MethodResult>> m_heldCaptures;
    QList<velmora::MethodResult> m_heldActiveApp;
};
