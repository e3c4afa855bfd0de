#include "platform/messenger.h"
#include "wait.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

using namespace velmora;

namespace {
class RecordingStream : public StreamHandler {
public:
    void onListen(const QVariant &arguments, const EventSink &events) override {
        listens.append(arguments);
        sink = events;
    }
    void onCancel(const QVariant &arguments) override { cancels.append(arguments); }
    QVariantList listens;
    QVariantList cancels;
    EventSink sink;
};
} // namespace

class TestMessenger : public QObject {
    Q_OBJECT
private slots:
    void answersReachTheCaller_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("expectedKind");
        QTest::newRow("value") << 0 << int(ChannelResponse::Kind::Success);
        QTest::newRow("error") << 1 << int(ChannelResponse::Kind::Error);
        QTest::newRow("not implemented") << 2 << int(ChannelResponse::Kind::NotImplemented);
    }

    void answersReachTheCaller() {
        QFETCH(int, answer);
        QFETCH(int, expectedKind);
        Messenger messenger;
        messenger.setMethodCallHandler(
            "com.test", [answer](const MethodCall &call, const MethodResult &result) {
                if (answer == 0)
                    result.success(QVariantMap{{"echo", call.arguments}, {"method", call.method}});
                else if (answer == 1)
                    result.error("bad_args", "Missing 'path'", QVariantMap{{"field", "path"}});
                else
                    result.notImplemented();
            });
        const ChannelResponse response =
            awaitTask(messenger.call("com.test", "capture", QVariantMap{{"a", 1}}));
        QCOMPARE(int(response.kind), expectedKind);
        if (answer == 0) {
            QCOMPARE(response.value.toMap().value("method").toString(), QString("capture"));
            QCOMPARE(response.value.toMap().value("echo").toMap().value("a").toInt(), 1);
        } else if (answer == 1) {
            QCOMPARE(response.errorCode, QString("bad_args"));
            QCOMPARE(response.errorMessage, QString("Missing 'path'"));
            QCOMPARE(response.errorDetails.toMap().value("field").toString(), QString("path"));
        }
    }

    void noHandlerIsItsOwnOutcome() {
        Messenger messenger;
        const ChannelResponse response = awaitTask(messenger.call("com.none", "x"));
        QCOMPARE(response.kind, ChannelResponse::Kind::NoHandler);

        MethodChannel channel("com.none", messenger);
        try {
            awaitTask(channel.invokeMethod("x"));
            QFAIL("expected an exception");
        } catch (const MissingPluginException &e) {
            QCOMPARE(e.reason, MissingPluginException::Reason::NoHandler);
        }
        messenger.setMethodCallHandler("com.none",
                                       [](const MethodCall &, const MethodResult &r) { r.notImplemented(); });
        try {
            awaitTask(channel.invokeMethod("x"));
            QFAIL("expected an exception");
        } catch (const MissingPluginException &e) {
            QCOMPARE(e.reason, MissingPluginException::Reason::NotImplemented);
        }
        messenger.setMethodCallHandler("com.none",
                                       [](const MethodCall &, const MethodResult &r) { r.error("E", "m"); });
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(channel.invokeMethod("x")));
    }

    void answerIsNeverDeliveredInsideTheCall() {
        Messenger messenger;
        std::optional<MethodResult> kept;
        messenger.setMethodCallHandler("com.later",
                                       [&kept](const MethodCall &, const MethodResult &r) { kept = r; });
        int answers = 0;
        ChannelResponse last;
        messenger.invokeMethod("com.later", "m", {}, [&](const ChannelResponse &r) {
            ++answers;
            last = r;
        });
        QVERIFY(kept.has_value());
        kept->success(1);
        QCOMPARE(answers, 0); // not from inside success()
        kept->success(2);     // a second answer is ignored
        kept->error("late");
        QTRY_COMPARE(answers, 1);
        QCoreApplication::processEvents();
        QCOMPARE(answers, 1);
        QCOMPARE(last.value.toInt(), 1);
    }

    void valuesCrossAsCopies() {
        Messenger messenger;
        QVariantMap seenByHandler;
        messenger.setMethodCallHandler("com.copy", [&](const MethodCall &call, const MethodResult &r) {
            QVariantMap mine = call.arguments.toMap();
            mine.insert("changed", true);
            seenByHandler = mine;
            r.success(mine);
        });
        QVariantMap sent{{"path", "/tmp/a"}};
        const ChannelResponse response = awaitTask(messenger.call("com.copy", "m", sent));
        QVERIFY(!sent.contains("changed"));
        QVERIFY(response.value.toMap().contains("changed"));
    }

    void eventStreamListenCancelAndReplace() {
        Messenger messenger;
        auto handler = std::make_shared<RecordingStream>();
        messenger.setStreamHandler("com.events", handler);

        std::unique_ptr<EventSubscription> first(messenger.listen("com.events", QString("first")));
        QSignalSpy firstEvents(first.get(), &EventSubscription::event);
        QCOMPARE(handler->listens.size(), 1);
        handler->sink.success(QVariantMap{{"keyPresses", 3}});
        QTRY_COMPARE(firstEvents.size(), 1);
        QCOMPARE(firstEvents.at(0).at(0).toMap().value("keyPresses").toInt(), 3);

        // A second listener replaces the first: the handler hears a cancel, then a listen.
        EventSink oldSink = handler->sink;
        std::unique_ptr<EventSubscription> second(messenger.listen("com.events", QString("second")));
        QSignalSpy secondEvents(second.get(), &EventSubscription::event);
        QCOMPARE(handler->cancels, QVariantList{QString("first")});
        QCOMPARE(handler->listens.size(), 2);
        oldSink.success(1); // dropped: that stream is over
        handler->sink.success(2);
        QTRY_COMPARE(secondEvents.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(firstEvents.size(), 1);

        second->cancel();
        QCOMPARE(handler->cancels.size(), 2);
        handler->sink.success(3);
        QCoreApplication::processEvents();
        QCOMPARE(secondEvents.size(), 1);
        QVERIFY(!handler->sink.isActive());
    }

    void listeningWithoutHandlerEndsWithError() {
        Messenger messenger;
        std::unique_ptr<EventSubscription> sub(messenger.listen("com.none"));
        QSignalSpy errors(sub.get(), &EventSubscription::error);
        QSignalSpy done(sub.get(), &EventSubscription::done);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QString("no_handler"));
    }

    void deletingTheSubscriptionCancels() {
        Messenger messenger;
        auto handler = std::make_shared<RecordingStream>();
        messenger.setStreamHandler("com.events", handler);
        delete messenger.listen("com.events");
        QCOMPARE(handler->cancels.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMessenger)
#include "tst_messenger.moc"
