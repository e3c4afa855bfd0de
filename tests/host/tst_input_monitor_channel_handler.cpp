#include "linux/input_monitor_channel_handler.h"
#include "manual_timer.h"

#include "log_capture.h"
#include "wait.h"
#include "x_test_support.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xinput.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {
const QString channel = QStringLiteral("com.velmora.input");
const QString notStartedLine = QStringLiteral("[Velmora] input tap not started — Accessibility not granted");
const QString startedLine = QStringLiteral("[Velmora] input event tap started");

struct ManualClock {
    std::chrono::nanoseconds now{0};
};

QVariantMap counts(qint64 keys, qint64 clicks, qint64 scrolls, qint64 moves) {
    return {{QStringLiteral("keyboardStrokes"), keys},
            {QStringLiteral("mouseClicks"), clicks},
            {QStringLiteral("mouseScrolls"), scrolls},
            {QStringLiteral("mouseMovements"), moves}};
}

bool operator==(const InputMonitorChannelHandler::Counts &a, const InputMonitorChannelHandler::Counts &b) {
    return a.keyboardStrokes == b.keyboardStrokes && a.mouseClicks == b.mouseClicks &&
           a.mouseScrolls == b.mouseScrolls && a.mouseMovements == b.mouseMovements;
}

// Keeps the synthetic keys and clicks away from other programs on the same X server: while the
// test holds the grabs, ordinary input goes to it alone. Raw events still reach the root window.
class InputGrab {
public:
    bool acquire() {
        x = XConnection::open();
        if (!x.isUsable())
            return false;
        return QTest::qWaitFor(
            [this] {
                XReply<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(
                    x.get(),
                    xcb_grab_pointer(x.get(), 0, x.root(), XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                     XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                    nullptr));
                XReply<xcb_grab_keyboard_reply_t> keyboard(
                    xcb_grab_keyboard_reply(x.get(),
                                            xcb_grab_keyboard(x.get(), 0, x.root(), XCB_CURRENT_TIME,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                            nullptr));
                return pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS && keyboard &&
                       keyboard->status == XCB_GRAB_STATUS_SUCCESS;
            },
            5000);
    }

private:
    XConnection x; // closing it ends the grabs
};

// A raw XInput event as the server would send it, for the classification rules.
std::vector<uint32_t> rawEvent(quint8 opcode, quint16 type, quint32 detail, quint32 valuatorMask) {
    std::vector<uint32_t> words(sizeof(xcb_input_raw_button_press_event_t) / 4 + 1, 0);
    auto *event = reinterpret_cast<xcb_input_raw_button_press_event_t *>(words.data());
    event->response_type = XCB_GE_GENERIC;
    event->extension = opcode;
    event->event_type = type;
    event->detail = detail;
    event->valuators_len = valuatorMask ? 1 : 0;
    words.back() = valuatorMask;
    return words;
}
} // namespace

Q_DECLARE_METATYPE(InputMonitorChannelHandler::InputKind)

class TestInputMonitorChannelHandler : public QObject {
    Q_OBJECT

    // Open for the whole run: an X server resets itself when its last client leaves.
    XConnection keeper;
    std::unique_ptr<Messenger> messenger;
    std::shared_ptr<InputMonitorChannelHandler> handler;
    ManualTimer *timer = nullptr;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<InputGrab> grab;
    EventSubscription *subscription = nullptr;
    std::unique_ptr<QSignalSpy> events;

    void install(XConnector connect = defaultXConnector()) {
        auto manualTimer = std::make_unique<ManualTimer>();
        timer = manualTimer.get();
        InputMonitorChannelHandler::Options options;
        options.connect = std::move(connect);
        options.clock = [c = clock] {
            return c->now;
        };
        options.flushTimer = std::move(manualTimer);
        handler = std::make_shared<InputMonitorChannelHandler>(std::move(options));
        messenger->setStreamHandler(channel, handler);
    }

    void listen() {
        subscription = messenger->listen(channel);
        events = std::make_unique<QSignalSpy>(subscription, &EventSubscription::event);
    }

    // Moves the pointer once, a second after the previous movement, and waits until it is counted.
    bool moveOnce() {
        clock->now += 1s;
        const qint64 before = handler->pendingCounts().mouseMovements;
        if (!xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("3"),
                      QStringLiteral("-2")}))
            return false;
        return QTest::qWaitFor([&] { return handler->pendingCounts().mouseMovements == before + 1; }, 5000);
    }

    // Presses Shift once and waits until it is counted: every event sent before it has been read.
    bool marker() {
        const qint64 before = handler->pendingCounts().keyboardStrokes;
        if (!xdotool({QStringLiteral("key"), QStringLiteral("Shift_L")}))
            return false;
        return QTest::qWaitFor([&] { return handler->pendingCounts().keyboardStrokes == before + 1; }, 5000);
    }

private slots:
    void initTestCase() {
        keeper = XConnection::open();
        QVERIFY2(keeper.xinput22Opcode().has_value(),
                 "needs an X server with XInput 2.2: run under scripts/test-session");
    }

    void init() {
        messenger = std::make_unique<Messenger>();
        clock = std::make_shared<ManualClock>();
        clock->now = 1000s;
        grab = std::make_unique<InputGrab>();
        QVERIFY(grab->acquire());
        install();
    }

    void cleanup() {
        events.reset();
        delete subscription;
        subscription = nullptr;
        messenger.reset();
        handler.reset();
        grab.reset();
    }

    void tenKeyPressesGiveOneEvent() {
        listen();
        QVERIFY(handler->isWatching());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval, 1000ms);
        QStringList keys{QStringLiteral("key")};
        for (int i = 0; i < 10; ++i)
            keys << QStringLiteral("Shift_L");
        QVERIFY(xdotool(keys));
        QTRY_COMPARE(handler->pendingCounts().keyboardStrokes, 10);

        timer->fire();
        QTRY_COMPARE(events->count(), 1);
        QCOMPARE(events->at(0).at(0).toMap(), counts(10, 0, 0, 0));
        QVERIFY(handler->pendingCounts().isZero());

        // A second without input sends nothing.
        timer->fire();
        QVERIFY(drainPostedEvents());
        QCOMPARE(events->count(), 1);
    }

    void buttons_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("left, middle, right")
            << QStringList{"click", "1", "click", "2", "click", "3"} << counts(0, 3, 0, 0);
        QTest::newRow("back and forward") << QStringList{"click", "8", "click", "9"} << counts(0, 2, 0, 0);
        QTest::newRow("wheel, four ways")
            << QStringList{"click", "4", "click", "5", "click", "6", "click", "7"} << counts(0, 0, 4, 0);
        QTest::newRow("one click, repeated")
            << QStringList{"click", "--repeat", "3", "--delay", "10", "1"} << counts(0, 3, 0, 0);
    }

    void buttons() {
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, expected);
        listen();
        QVERIFY(xdotool(arguments));
        QVERIFY(marker());
        timer->fire();
        QTRY_COMPARE(events->count(), 1);
        QVariantMap withMarker = expected;
        withMarker[QStringLiteral("keyboardStrokes")] = 1;
        QCOMPARE(events->at(0).at(0).toMap(), withMarker);
    }

    void pointerMovementsAreCounted() {
        listen();
        for (int i = 0; i < 3; ++i)
            QVERIFY(moveOnce());
        timer->fire();
        QTRY_COMPARE(events->count(), 1);
        QCOMPARE(events->at(0).at(0).toMap(), counts(0, 0, 0, 3));
    }

    void leftDragCountsMovementsNotClicks() {
        listen();
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int i = 0; i < 3; ++i)
            QVERIFY(moveOnce());
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QVERIFY(marker());
        QVERIFY(handler->pendingCounts() == (InputMonitorChannelHandler::Counts{1, 1, 0, 3}));
    }

    void cancelThenListenCarriesLeftoverCounts() {
        listen();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Shift_L"), QStringLiteral("Shift_L"),
                         QStringLiteral("Shift_L")}));
        QTRY_COMPARE(handler->pendingCounts().keyboardStrokes, 3);
        subscription->cancel();
        QVERIFY(!handler->isWatching());
        QVERIFY(!timer->isActive());

        // Nothing is watched in between.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Shift_L"), QStringLiteral("Shift_L")}));
        events.reset();
        delete subscription;
        listen();
        QVERIFY(handler->isWatching());
        QVERIFY(marker());
        timer->fire();
        QTRY_COMPARE(events->count(), 1);
        QCOMPARE(events->at(0).at(0).toMap(), counts(4, 0, 0, 0));
    }

    void movementThrottle_data() {
        QTest::addColumn<QList<int>>("millisecondsAfterStart");
        QTest::addColumn<qint64>("counted");
        QTest::newRow("every 0.1 s for a second")
            << QList<int>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900} << qint64(4);
        QTest::newRow("the gap runs from the last counted one")
            << QList<int>{0, 200, 400, 450, 600} << qint64(2);
        QTest::newRow("exactly a quarter second apart") << QList<int>{0, 250, 500} << qint64(3);
        QTest::newRow("at the same instant") << QList<int>{0, 0, 0} << qint64(1);
    }

    void movementThrottle() {
        QFETCH(QList<int>, millisecondsAfterStart);
        QFETCH(qint64, counted);
        const std::chrono::nanoseconds start = clock->now;
        for (int ms : millisecondsAfterStart) {
            clock->now = start + std::chrono::milliseconds(ms);
            handler->count(InputMonitorChannelHandler::InputKind::Movement);
        }
        QCOMPARE(handler->pendingCounts().mouseMovements, counted);
    }

    void classify_data() {
        using Kind = InputMonitorChannelHandler::InputKind;
        QTest::addColumn<quint16>("type");
        QTest::addColumn<quint32>("detail");
        QTest::addColumn<quint32>("valuators");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("key") << quint16(XCB_INPUT_RAW_KEY_PRESS) << 38u << 0u << Kind::KeyPress;
        QTest::newRow("key release") << quint16(XCB_INPUT_RAW_KEY_RELEASE) << 38u << 0u << Kind::Ignored;
        QTest::newRow("button 1") << quint16(XCB_INPUT_RAW_BUTTON_PRESS) << 1u << 0u << Kind::Click;
        QTest::newRow("button 9") << quint16(XCB_INPUT_RAW_BUTTON_PRESS) << 9u << 0u << Kind::Click;
        QTest::newRow("button 5") << quint16(XCB_INPUT_RAW_BUTTON_PRESS) << 5u << 0u << Kind::ScrollTick;
        QTest::newRow("button 10") << quint16(XCB_INPUT_RAW_BUTTON_PRESS) << 10u << 0u << Kind::Ignored;
        QTest::newRow("button release") << quint16(XCB_INPUT_RAW_BUTTON_RELEASE) << 1u << 0u << Kind::Ignored;
        QTest::newRow("motion in x and y") << quint16(XCB_INPUT_RAW_MOTION) << 0u << 0x3u << Kind::Movement;
        QTest::newRow("motion in y") << quint16(XCB_INPUT_RAW_MOTION) << 0u << 0x2u << Kind::Movement;
        // Smooth-scroll and pressure axes come as motion without the pointer moving.
        QTest::newRow("other axes only") << quint16(XCB_INPUT_RAW_MOTION) << 0u << 0xcu << Kind::Ignored;
    }

    void classify() {
        QFETCH(quint16, type);
        QFETCH(quint32, detail);
        QFETCH(quint32, valuators);
        QFETCH(InputMonitorChannelHandler::InputKind, kind);
        const quint8 opcode = 131;
        const std::vector<uint32_t> event = rawEvent(opcode, type, detail, valuators);
        const auto *generic = reinterpret_cast<const xcb_generic_event_t *>(event.data());
        QCOMPARE(InputMonitorChannelHandler::classify(generic, opcode), kind);
        // Another extension's events with the same numbers are not ours.
        QCOMPARE(InputMonitorChannelHandler::classify(generic, opcode + 1),
                 InputMonitorChannelHandler::InputKind::Ignored);
    }

    void realTimerSendsWithinASecond() {
        InputMonitorChannelHandler::Options options;
        auto realHandler = std::make_shared<InputMonitorChannelHandler>(std::move(options));
        messenger->setStreamHandler(channel, realHandler);
        listen();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Shift_L")}));
        QTRY_COMPARE_WITH_TIMEOUT(events->count(), 1, 5000);
        QCOMPARE(events->at(0).at(0).toMap(), counts(1, 0, 0, 0));
    }

    void withoutXInputLogsAndRetriesEverySecond() {
        auto available = std::make_shared<bool>(false);
        install([available] { return *available ? XConnection::open() : XConnection(); });
        LogCapture logs;
        listen();
        QVERIFY(!handler->isWatching());
        QCOMPARE(logs.count(notStartedLine), 1);
        timer->fire();
        QCOMPARE(logs.count(notStartedLine), 2);
        QVERIFY(drainPostedEvents());
        QCOMPARE(events->count(), 0);

        // The server offers XInput now: counting starts at the next flush, without a new listen.
        *available = true;
        timer->fire();
        QVERIFY(handler->isWatching());
        QCOMPARE(logs.count(startedLine), 1);
        QCOMPARE(logs.count(notStartedLine), 2);
        QVERIFY(marker());
        timer->fire();
        QTRY_COMPARE(events->count(), 1);
        QCOMPARE(events->at(0).at(0).toMap(), counts(1, 0, 0, 0));
    }

    void nothingIsWatchedWithoutAListener() {
        LogCapture logs;
        QVERIFY(!handler->isWatching());
        timer->fire();
        handler->flush();
        QVERIFY(!handler->isWatching());
        QCOMPARE(logs.count(QStringLiteral("[Velmora]")), 0);
    }
};

QTEST_GUILESS_MAIN(TestInputMonitorChannelHandler)
#include "tst_input_monitor_channel_handler.moc"
