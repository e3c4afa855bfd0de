// Screenshots on a Wayland desktop: the host's conversation with the desktop portal, against a
// portal the test serves on its private session bus, with real PipeWire streams of known pictures
// (the real portal cannot cast on machines without a GPU).

#include "linux/pipewire_frame_reader.h"
#include "linux/portal_screenshot_channel_handler.h"
#include "linux/screen_cast_consent.h"
#include "linux/screenshot_channel_handler.h"

#include "fake_clock.h"
#include "fake_timers.h"
#include "log_capture.h"
#include "pipewire_test_source.h"
#include "stand_in_portal.h"
#include "wait.h"
#include "x_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <spa/param/video/raw.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

const QString channel = QStringLiteral("com.velmora.screenshot");

// A picture whose four quarters differ, so that a mirrored, shifted or channel-swapped copy
// does not pass for it.
QImage quarters(QSize size, QRgb topLeft, QRgb topRight, QRgb bottomLeft, QRgb bottomRight) {
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(topLeft));
    painter.fillRect(w, 0, size.width() - w, h, QColor(topRight));
    painter.fillRect(0, h, w, size.height() - h, QColor(bottomLeft));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor(bottomRight));
    painter.end();
    return picture;
}

const QImage firstMonitor =
    quarters({640, 480}, qRgb(220, 30, 40), qRgb(20, 200, 60), qRgb(30, 40, 210), qRgb(0x12, 0x34, 0x56));
const QImage secondMonitor =
    quarters({320, 200}, qRgb(250, 250, 0), qRgb(0, 250, 250), qRgb(250, 0, 250), qRgb(90, 90, 90));

int fileMode(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

struct PendingAnswer {
    ChannelResponse response;
    bool answered = false;
};

} // namespace

class TestPortalScreenshotChannelHandler : public QObject {
    Q_OBJECT

    std::unique_ptr<PipeWireDaemon> daemon;
    std::unique_ptr<PipeWireTestSource> source;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeTimers> timers;
    std::unique_ptr<StandInPortal> portal;
    std::shared_ptr<ScreenCastPortal> cast;
    std::unique_ptr<Messenger> messenger;
    QList<QRect> displays;

    StandInPortal::Config twoMonitors() const {
        StandInPortal::Config config;
        config.monitors = {firstMonitor, secondMonitor};
        return config;
    }

    void servePortal(StandInPortal::Config config) {
        portal = std::make_unique<StandInPortal>(daemon.get(), source.get(), std::move(config));
        QVERIFY(portal->isRegistered());
    }

    QString tokenFile() const { return dir->filePath(QStringLiteral("data/screen-cast-consent")); }

    // The host as it starts: a new portal client reading what the last run kept.
    void startHost() {
        ScreenCastPortal::Options options;
        options.bus = QDBusConnection::sessionBus();
        options.service = portal->service();
        options.restoreTokenFile = tokenFile();
        options.timers = timers.get();
        options.monitors = [this] {
            return displays;
        };
        cast = std::make_shared<ScreenCastPortal>(options);
        messenger = std::make_unique<Messenger>();
        PortalScreenshotChannelHandler::registerWith(*messenger,
                                                     std::make_shared<PortalScreenshotChannelHandler>(cast));
    }

    QString base() const { return dir->filePath(QStringLiteral("shots/screenshot_1714548600000.png")); }

    QStringList capture() {
        const ChannelResponse response = callChannel(*messenger, channel, QStringLiteral("capture"),
                                                     QVariantMap{{QStringLiteral("path"), base()}});
        if (response.kind != ChannelResponse::Kind::Success)
            qWarning() << "capture answered" << int(response.kind) << response.errorCode;
        return response.value.toStringList();
    }

    std::shared_ptr<PendingAnswer> startCapture(const QString &path = {}) {
        auto answer = std::make_shared<PendingAnswer>();
        messenger->invokeMethod(channel, QStringLiteral("capture"),
                                QVariantMap{{QStringLiteral("path"), path.isEmpty() ? base() : path}},
                                [answer](const ChannelResponse &r) {
                                    answer->response = r;
                                    answer->answered = true;
                                });
        return answer;
    }

    // Asked as the permission handler asks: through the consent interface.
    static QString stateAfterRequest(ScreenCaptureConsent &consent) {
        auto state = std::make_shared<QString>();
        bool answeredAtOnce = true;
        consent.request([state](const QString &s) { *state = s; });
        answeredAtOnce = !state->isEmpty();
        if (answeredAtOnce)
            return QStringLiteral("answered before request returned");
        if (!QTest::qWaitFor([state] { return !state->isEmpty(); }, 20000))
            return QStringLiteral("no answer");
        return *state;
    }

    // The written picture is the stream's, pixel for pixel, and only its owner may read it.
    static QByteArray readFile(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void verifyPicture(const QString &path, const QImage &expected) {
        const QImage written(path);
        QVERIFY2(!written.isNull(), qPrintable(path));
        QCOMPARE(written.size(), expected.size());
        QCOMPARE(written.convertToFormat(QImage::Format_RGB32),
                 expected.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(fileMode(path), 0600);
    }

    QStringList expectedPaths(int count) const {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths.append(ScreenshotChannelHandler::monitorPath(base(), i));
        return paths;
    }

private slots:
    void initTestCase() {
        daemon = std::make_unique<PipeWireDaemon>();
        if (QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty())
            QSKIP("needs the pipewire daemon (Debian package pipewire-bin): none here");
        QVERIFY2(daemon->start(), qPrintable(daemon->why()));
        source = std::make_unique<PipeWireTestSource>(daemon->socketPath());
        QVERIFY(source->isConnected());
    }

    void cleanupTestCase() {
        source.reset();
        daemon.reset();
    }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("shots"))));
        clock = std::make_unique<FakeClock>();
        timers = std::make_unique<FakeTimers>(*clock);
        displays.clear();
    }

    void cleanup() {
        messenger.reset();
        cast.reset();
        portal.reset();
        source->removeAll();
        timers.reset();
        clock.reset();
        dir.reset();
    }

    void capturesEveryMonitorOfTheCast_data() {
        QTest::addColumn<int>("blankFrames");
        QTest::newRow("pictures from the first frame") << 0;
        // A cast sends black frames until the compositor has drawn: they are not the screen.
        QTest::newRow("black frames first") << 3;
    }

    void capturesEveryMonitorOfTheCast() {
        QFETCH(int, blankFrames);
        StandInPortal::Config config = twoMonitors();
        config.blankFrames = blankFrames;
        servePortal(config);
        startHost();
        QCOMPARE(cast->consentState(), QStringLiteral("notDetermined"));

        const QStringList written = capture();
        QCOMPARE(written, expectedPaths(2));
        verifyPicture(written.at(0), firstMonitor);
        verifyPicture(written.at(1), secondMonitor);

        // Every monitor, no cursor, the consent kept for the next runs.
        QCOMPARE(portal->selectOptions().size(), 1);
        const QVariantMap select = portal->selectOptions().first();
        QCOMPARE(select.value(QStringLiteral("types")).toUInt(), 1u);
        QCOMPARE(select.value(QStringLiteral("multiple")).toBool(), true);
        QCOMPARE(select.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        QCOMPARE(select.value(QStringLiteral("cursor_mode")).toUInt(), 1u);
        QVERIFY(!select.contains(QStringLiteral("restore_token")));
        QCOMPARE(portal->dialogs(), 1);
        QCOMPARE(cast->consentState(), QStringLiteral("granted"));
        QCOMPARE(fileMode(tokenFile()), 0600);
    }

    void keepsTheSessionBetweenCaptures() {
        servePortal(twoMonitors());
        startHost();
        QCOMPARE(capture(), expectedPaths(2));
        for (const QString &path : expectedPaths(2))
            QVERIFY(QFile::remove(path));
        const QStringList again = capture();
        QCOMPARE(again, expectedPaths(2));
        verifyPicture(again.at(0), firstMonitor);
        verifyPicture(again.at(1), secondMonitor);
        QCOMPARE(portal->sessionsStarted(), 1);
        QCOMPARE(portal->dialogs(), 1);
        // The PipeWire connection stays with the session too.
        QCOMPARE(portal->methodsCalled().count(QStringLiteral("OpenPipeWireRemote")), 1);
    }

    void capturesAtOnceShareOneSession() {
        servePortal(twoMonitors());
        startHost();
        const QString otherBase = dir->filePath(QStringLiteral("shots/screenshot_1714548660000.png"));
        const auto first = startCapture();
        const auto second = startCapture(otherBase);
        QTRY_VERIFY_WITH_TIMEOUT(first->answered && second->answered, 20000);
        QCOMPARE(first->response.value.toStringList(), expectedPaths(2));
        const QStringList other = second->response.value.toStringList();
        QCOMPARE(other, (QStringList{ScreenshotChannelHandler::monitorPath(otherBase, 0),
                                     ScreenshotChannelHandler::monitorPath(otherBase, 1)}));
        verifyPicture(other.at(1), secondMonitor);
        QCOMPARE(portal->methodsCalled().count(QStringLiteral("CreateSession")), 1);
        QCOMPARE(portal->dialogs(), 1);
    }

    void aSessionTheDesktopClosesIsOpenedAgain() {
        servePortal(twoMonitors());
        startHost();
        QCOMPARE(capture(), expectedPaths(2));
        portal->closeSessions();
        QTRY_VERIFY(!cast->hasSession());
        const QStringList written = capture();
        QCOMPARE(written, expectedPaths(2));
        verifyPicture(written.at(0), firstMonitor);
        QCOMPARE(portal->sessionsStarted(), 2);
        QCOMPARE(portal->dialogs(), 1); // reopened with the stored consent
        // The closed session's PipeWire connection went with it: the new session has its own.
        QCOMPARE(portal->methodsCalled().count(QStringLiteral("OpenPipeWireRemote")), 2);
    }

    void theNextRunRestoresTheConsent() {
        servePortal(twoMonitors());
        startHost();
        QCOMPARE(capture(), expectedPaths(2));
        QFile stored(tokenFile());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QString firstToken = QString::fromUtf8(stored.readAll());
        stored.close();
        QVERIFY(!firstToken.isEmpty());

        startHost();
        QCOMPARE(cast->consentState(), QStringLiteral("granted"));
        const QStringList written = capture();
        QCOMPARE(written, expectedPaths(2));
        verifyPicture(written.at(0), firstMonitor);
        QCOMPARE(portal->selectOptions().size(), 2);
        QCOMPARE(portal->selectOptions().last().value(QStringLiteral("restore_token")).toString(),
                 firstToken);
        QCOMPARE(portal->dialogs(), 1);
        // A token serves once: the one the portal gave with this start is kept instead.
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QString secondToken = QString::fromUtf8(stored.readAll());
        QVERIFY(!secondToken.isEmpty());
        QVERIFY(secondToken != firstToken);
        QCOMPARE(fileMode(tokenFile()), 0600);
    }

    void refusal_data() {
        QTest::addColumn<bool>("screenCast");
        QTest::addColumn<QString>("method");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("logged");
        const QString refused = QStringLiteral("refused in the portal's dialog");
        const QString failed = QStringLiteral("ended with code 2");
        QTest::newRow("session refused") << true << "CreateSession" << 1u << "denied" << refused;
        QTest::newRow("sources refused") << true << "SelectSources" << 1u << "denied" << refused;
        QTest::newRow("start refused") << true << "Start" << 1u << "denied" << refused;
        QTest::newRow("session failed") << true << "CreateSession" << 2u << "notDetermined" << failed;
        QTest::newRow("start failed") << true << "Start" << 2u << "notDetermined" << failed;
        QTest::newRow("screenshot refused") << false << "Screenshot" << 1u << "denied" << refused;
        QTest::newRow("screenshot failed") << false << "Screenshot" << 2u << "notDetermined" << failed;
    }

    void refusal() {
        QFETCH(bool, screenCast);
        QFETCH(QString, method);
        QFETCH(uint, code);
        QFETCH(QString, state);
        QFETCH(QString, logged);
        StandInPortal::Config config = twoMonitors();
        config.screenCast = screenCast;
        config.desktop = firstMonitor;
        servePortal(config);
        portal->answerWith(method, code);
        startHost();

        const LogCapture log;
        QCOMPARE(capture(), QStringList());
        QCOMPARE(cast->consentState(), state);
        QVERIFY2(log.contains(logged), qPrintable(log.all()));
        QVERIFY(!QFile::exists(tokenFile()));
        QVERIFY(QDir(dir->filePath(QStringLiteral("shots"))).isEmpty());

        // The next capture asks again.
        portal->answerWith(method, 0);
        const QStringList written = capture();
        QCOMPARE(written.size(), screenCast ? 2 : 1);
        verifyPicture(written.at(0), firstMonitor);
        QCOMPARE(cast->consentState(), QStringLiteral("granted"));
    }

    void aStreamThatEndsGivesWhatIsLeft_data() {
        QTest::addColumn<bool>("allEnd");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("the cast ends") << true << QStringList();
        QTest::newRow("one output unplugged") << false << QStringList{QStringLiteral("_mon1")};
    }

    void aStreamThatEndsGivesWhatIsLeft() {
        QFETCH(bool, allEnd);
        QFETCH(QStringList, expected);
        StandInPortal::Config config = twoMonitors();
        config.blankFrames = -1; // nothing drawn yet when the stream goes
        servePortal(config);
        startHost();

        const LogCapture log;
        const auto answer = startCapture();
        QTRY_COMPARE(portal->nodes().size(), 2);
        const QList<quint32> nodes = portal->nodes();
        QTRY_VERIFY(source->linksTo(nodes.at(0)) > 0 && source->linksTo(nodes.at(1)) > 0);
        if (allEnd) {
            source->removeSource(nodes.at(0));
            source->removeSource(nodes.at(1));
        } else {
            source->showPicture(nodes.at(1));
            source->removeSource(nodes.at(0));
        }
        QTRY_VERIFY_WITH_TIMEOUT(answer->answered, 20000);
        QCOMPARE(timers->activeCount(), 0); // answered by the end itself, not by the time-out
        QStringList written = answer->response.value.toStringList();
        for (QString &path : written)
            path = QFileInfo(path).completeBaseName().section(QLatin1Char('_'), -1).prepend(QLatin1Char('_'));
        QCOMPARE(written, expected);
        QVERIFY2(log.contains(QStringLiteral("node %1 went away").arg(nodes.at(0))), qPrintable(log.all()));
        // The broken session is let go, and the next capture opens a new one with the stored consent.
        QCOMPARE(portal->sessionsClosed(), 1);
        portal->config().blankFrames = 0;
        const QStringList next = capture();
        QCOMPARE(next, expectedPaths(2));
        verifyPicture(next.at(0), firstMonitor);
        verifyPicture(next.at(1), secondMonitor);
        QCOMPARE(portal->sessionsStarted(), 2);
        QCOMPARE(portal->dialogs(), 1);
    }

    // On a screen that does not change, the compositor sends one frame as a reader's stream is
    // linked, and a busy one may miss handing it over: a stream without a picture for a while is
    // linked anew, each time, and the picture comes with the frame that brings.
    void aQuietStreamIsLinkedAgain_data() {
        QTest::addColumn<int>("lostFrames");
        QTest::newRow("the first frame comes") << 0;
        QTest::newRow("the first frame lost") << 1;
        QTest::newRow("the first two frames lost") << 2;
    }

    void aQuietStreamIsLinkedAgain() {
        QFETCH(int, lostFrames);
        StandInPortal::Config config = twoMonitors();
        config.lostFrames = lostFrames;
        servePortal(config);
        startHost();

        const LogCapture log;
        const auto answer = startCapture();
        QTRY_COMPARE(portal->nodes().size(), 2);
        const QList<quint32> nodes = portal->nodes();
        const auto linked = [&](int times) {
            return source->linksTo(nodes.at(0)) == times && source->linksTo(nodes.at(1)) == times;
        };
        for (int relinked = 0; relinked < lostFrames; ++relinked) {
            QTRY_VERIFY(linked(relinked + 1));
            // Nothing more comes by itself.
            QVERIFY(staysAway([&] { return answer->answered; }));
            // Time passes until the quiet streams are linked anew.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    timers->advance(2500ms);
                    return linked(relinked + 2);
                },
                10000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(answer->answered, 20000);
        const QStringList written = answer->response.value.toStringList();
        QCOMPARE(written, expectedPaths(2));
        verifyPicture(written.at(0), firstMonitor);
        verifyPicture(written.at(1), secondMonitor);
        QCOMPARE(source->linksTo(nodes.at(0)), lostFrames + 1);
        QCOMPARE(source->linksTo(nodes.at(1)), lostFrames + 1);
        QCOMPARE(log.count(QStringLiteral(
                     "screen cast: 2 stream(s) streamed no picture for 2500 ms: linked again")),
                 lostFrames);
        QCOMPARE(timers->activeCount(), 0);
        QCOMPARE(portal->sessionsClosed(), 0); // the session was never in doubt
    }

    void aCaptureEndsAtItsTimeOut_data() {
        QTest::addColumn<bool>("startUnanswered");
        QTest::addColumn<bool>("staleToken");
        QTest::newRow("the dialog stays open") << true << false;
        QTest::newRow("a stale token, the dialog stays open") << true << true;
        QTest::newRow("the streams stay black") << false << false;
    }

    void aCaptureEndsAtItsTimeOut() {
        QFETCH(bool, startUnanswered);
        QFETCH(bool, staleToken);
        StandInPortal::Config config = twoMonitors();
        config.blankFrames = startUnanswered ? 0 : -1;
        servePortal(config);
        if (staleToken) {
            // Consent stored by an earlier run that the portal has since forgotten: it asks again,
            // in a capture nobody started by hand.
            startHost();
            QCOMPARE(capture(), expectedPaths(2));
            portal->forgetRestoreTokens();
            portal->config().blankFrames = 0;
        }
        if (startUnanswered)
            portal->holdAnswers(QStringLiteral("Start"));
        startHost();

        const LogCapture log;
        const auto answer = startCapture();
        if (startUnanswered) {
            QTRY_COMPARE(portal->methodsCalled().count(QStringLiteral("Start")), staleToken ? 2 : 1);
        } else {
            QTRY_COMPARE(portal->nodes().size(), 2);
            QTRY_VERIFY(source->linksTo(portal->nodes().at(0)) > 0);
        }
        QVERIFY(!answer->answered);
        // The user may be reading the dialog, so the bound is the long one.
        timers->advance(119s);
        QVERIFY(!answer->answered);
        timers->advance(1s);
        QTRY_VERIFY(answer->answered);
        QCOMPARE(answer->response.value.toStringList(), QStringList());
        QVERIFY2(log.contains(QStringLiteral("ran out of time")), qPrintable(log.all()));
        if (startUnanswered)
            QTRY_COMPARE(portal->requestsClosed(), 1); // the dialog goes too
        else
            QTRY_COMPARE(portal->sessionsClosed(), 1);

        portal->releaseAnswers(QStringLiteral("Start"));
        portal->config().blankFrames = 0;
        const QStringList written = capture();
        QCOMPARE(written, expectedPaths(2));
        verifyPicture(written.at(1), secondMonitor);
    }

    // A token the portal no longer knows (the user cleared the portal's permissions): the portal
    // ignores it and asks once more, during a capture nobody started by hand; the answer gives a
    // new token, and the next start needs no dialog.
    void aStaleRestoreTokenAsksOnceMore() {
        servePortal(twoMonitors());
        startHost();
        QCOMPARE(capture(), expectedPaths(2));
        const QByteArray firstToken = readFile(tokenFile());
        portal->forgetRestoreTokens();

        startHost();
        const LogCapture log;
        const QStringList written = capture();
        QCOMPARE(written, expectedPaths(2));
        verifyPicture(written.at(1), secondMonitor);
        QCOMPARE(portal->dialogs(), 2);
        QVERIFY(QFile::exists(tokenFile()));
        QVERIFY(readFile(tokenFile()) != firstToken);
        QCOMPARE(cast->consentState(), QStringLiteral("granted"));

        startHost();
        QCOMPARE(capture(), expectedPaths(2));
        QCOMPARE(portal->dialogs(), 2);
        // The tokens are the user's consent: never in the log.
        QVERIFY(!log.all().contains(QStringLiteral("restore-")));
    }

    // "release" ends the cast (the desktop stops showing the screen as shared) and keeps the
    // consent: the next capture opens a new session without a dialog. A release during a capture
    // lets the capture finish first.
    void aReleaseEndsTheCastUntilTheNextCapture() {
        servePortal(twoMonitors());
        startHost();
        QCOMPARE(capture(), expectedPaths(2));
        QVERIFY(cast->hasSession());

        QCOMPARE(callChannel(*messenger, channel, QStringLiteral("release"), QVariant()).kind,
                 ChannelResponse::Kind::Success);
        QTRY_COMPARE(portal->sessionsClosed(), 1);
        QVERIFY(!cast->hasSession());
        QCOMPARE(cast->consentState(), QStringLiteral("granted"));

        const auto answer = startCapture();
        QCOMPARE(callChannel(*messenger, channel, QStringLiteral("release"), QVariant()).kind,
                 ChannelResponse::Kind::Success);
        QTRY_VERIFY(answer->answered);
        QCOMPARE(answer->response.value.toStringList(), expectedPaths(2));
        QTRY_COMPARE(portal->sessionsClosed(), 2);
        QVERIFY(!cast->hasSession());
        QCOMPARE(portal->dialogs(), 1);

        QCOMPARE(capture(), expectedPaths(2));
        QVERIFY(cast->hasSession());
        QCOMPARE(portal->dialogs(), 1);
    }

    // A restore whose start fails: the token is forgotten, and the next capture asks again with
    // none.
    void aRestoreThatFailsForgetsTheToken() {
        servePortal(twoMonitors());
        startHost();
        QCOMPARE(capture(), expectedPaths(2));
        QVERIFY(QFile::exists(tokenFile()));
        portal->answerWith(QStringLiteral("Start"), 2);

        startHost();
        QCOMPARE(cast->consentState(), QStringLiteral("granted"));
        const LogCapture log;
        QCOMPARE(capture(), QStringList());
        QVERIFY(!QFile::exists(tokenFile()));
        QVERIFY2(log.contains(QStringLiteral("consent no longer works")), qPrintable(log.all()));
        QCOMPARE(cast->consentState(), QStringLiteral("notDetermined"));

        portal->answerWith(QStringLiteral("Start"), 0);
        const QStringList written = capture();
        QCOMPARE(written, expectedPaths(2));
        QVERIFY(!portal->selectOptions().last().contains(QStringLiteral("restore_token")));
        QVERIFY(QFile::exists(tokenFile()));
        QCOMPARE(cast->consentState(), QStringLiteral("granted"));
        QVERIFY(!log.all().contains(QStringLiteral("restore-")));
    }

    void consentRequest_data() {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("state");
        QTest::newRow("allowed") << 0u << "granted";
        QTest::newRow("refused") << 1u << "denied";
        QTest::newRow("failed") << 2u << "notDetermined";
    }

    void consentRequest() {
        QFETCH(uint, code);
        QFETCH(QString, state);
        servePortal(twoMonitors());
        portal->answerWith(QStringLiteral("Start"), code);
        startHost();
        ScreenCastConsent consent(cast);
        QCOMPARE(consent.state(), QStringLiteral("notDetermined"));

        QCOMPARE(stateAfterRequest(consent), state);
        QCOMPARE(consent.state(), state);
        QCOMPARE(portal->dialogs(), 1);
        // Asking takes no picture.
        for (quint32 node : portal->nodes())
            QCOMPARE(source->linksTo(node), 0);
        QVERIFY(QDir(dir->filePath(QStringLiteral("shots"))).isEmpty());
        // The consent holds for the next run.
        startHost();
        QCOMPARE(ScreenCastConsent(cast).state(),
                 code == 0 ? QStringLiteral("granted") : QStringLiteral("notDetermined"));
    }

    void screenshotInterfaceWhereNoMonitorCast_data() {
        QTest::addColumn<bool>("screenCast");
        QTest::addColumn<QList<QRect>>("layout");
        QTest::addColumn<QList<QRect>>("parts");
        const QList<QRect> sideBySide{QRect(0, 0, 640, 480), QRect(640, 0, 320, 200)};
        QTest::newRow("no ScreenCast, displays unknown")
            << false << QList<QRect>() << QList<QRect>{QRect(0, 0, 960, 480)};
        QTest::newRow("no ScreenCast, two displays") << false << sideBySide << sideBySide;
        QTest::newRow("ScreenCast of windows only, two displays") << true << sideBySide << sideBySide;
        // Displays scaled by 2: the picture has twice the desktop's units.
        QTest::newRow("scaled displays")
            << false << QList<QRect>{QRect(0, 0, 320, 240), QRect(320, 0, 160, 100)} << sideBySide;
    }

    void screenshotInterfaceWhereNoMonitorCast() {
        QFETCH(bool, screenCast);
        QFETCH(QList<QRect>, layout);
        QFETCH(QList<QRect>, parts);
        QImage desktop(960, 480, QImage::Format_RGB32);
        desktop.fill(Qt::black);
        QPainter painter(&desktop);
        painter.drawImage(0, 0, firstMonitor);
        painter.drawImage(640, 0, secondMonitor);
        painter.end();
        StandInPortal::Config config = twoMonitors();
        config.screenCast = screenCast;
        config.sourceTypes = 2; // windows only, where ScreenCast is there
        config.desktop = desktop;
        servePortal(config);
        displays = layout;
        startHost();

        const QStringList written = capture();
        QCOMPARE(written, expectedPaths(int(parts.size())));
        for (int i = 0; i < parts.size(); ++i)
            verifyPicture(written.at(i), desktop.copy(parts.at(i)));
        QVERIFY(!QFile::exists(portal->lastScreenshotFile()));
        QVERIFY(!portal->methodsCalled().contains(QStringLiteral("CreateSession")));
        QCOMPARE(cast->consentState(), QStringLiteral("granted"));
    }

    void badArguments_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<int>("kind");
        QTest::newRow("no path") << "capture" << QVariant(QVariantMap()) << int(ChannelResponse::Kind::Error);
        QTest::newRow("path not a text") << "capture" << QVariant(QVariantMap{{QStringLiteral("path"), 7}})
                                         << int(ChannelResponse::Kind::Error);
        QTest::newRow("other method") << "record" << QVariant() << int(ChannelResponse::Kind::NotImplemented);
    }

    void badArguments() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(int, kind);
        servePortal(twoMonitors());
        startHost();
        const ChannelResponse response = callChannel(*messenger, channel, method, arguments);
        QCOMPARE(int(response.kind), kind);
        if (response.kind == ChannelResponse::Kind::Error)
            QCOMPARE(response.errorCode, QStringLiteral("bad_args"));
        QVERIFY(portal->methodsCalled().isEmpty());
    }

    void videoFrameConversion_data() {
        QTest::addColumn<quint32>("format");
        QTest::addColumn<QByteArray>("pixel");
        QTest::addColumn<QRgb>("expected");
        const QByteArray bytes("\x11\x22\x33\x44", 4);
        QTest::newRow("BGRx") << quint32(SPA_VIDEO_FORMAT_BGRx) << bytes << qRgb(0x33, 0x22, 0x11);
        QTest::newRow("BGRA") << quint32(SPA_VIDEO_FORMAT_BGRA) << bytes << qRgb(0x33, 0x22, 0x11);
        QTest::newRow("RGBx") << quint32(SPA_VIDEO_FORMAT_RGBx) << bytes << qRgb(0x11, 0x22, 0x33);
        QTest::newRow("RGBA") << quint32(SPA_VIDEO_FORMAT_RGBA) << bytes << qRgb(0x11, 0x22, 0x33);
        QTest::newRow("xRGB") << quint32(SPA_VIDEO_FORMAT_xRGB) << bytes << qRgb(0x22, 0x33, 0x44);
        QTest::newRow("ARGB") << quint32(SPA_VIDEO_FORMAT_ARGB) << bytes << qRgb(0x22, 0x33, 0x44);
        QTest::newRow("xBGR") << quint32(SPA_VIDEO_FORMAT_xBGR) << bytes << qRgb(0x44, 0x33, 0x22);
        QTest::newRow("ABGR") << quint32(SPA_VIDEO_FORMAT_ABGR) << bytes << qRgb(0x44, 0x33, 0x22);
    }

    // Three rows of two pixels with a padded stride; the padding must not show.
    void videoFrameConversion() {
        QFETCH(quint32, format);
        QFETCH(QByteArray, pixel);
        QFETCH(QRgb, expected);
        constexpr int stride = 12;
        QByteArray frame;
        for (int row = 0; row < 3; ++row)
            frame += pixel + pixel + QByteArray("\xee\xee\xee\xee", 4);
        const QImage image = imageFromVideoFrame(reinterpret_cast<const uchar *>(frame.constData()),
                                                 frame.size(), 2, 3, stride, format, true);
        QCOMPARE(image.size(), QSize(2, 3));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x)
                QCOMPARE(image.pixel(x, y), expected);
    }

    void unusableVideoFrames_data() {
        QTest::addColumn<quint32>("format");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("stride");
        const QByteArray black(16, '\0');
        QByteArray blackWithFiller(16, '\0');
        for (int i = 3; i < 16; i += 4)
            blackWithFiller[i] = char(0xff);
        QTest::newRow("all black") << quint32(SPA_VIDEO_FORMAT_BGRx) << black << 8;
        QTest::newRow("black with an opaque filler byte")
            << quint32(SPA_VIDEO_FORMAT_BGRA) << blackWithFiller << 8;
        QTest::newRow("too little data") << quint32(SPA_VIDEO_FORMAT_BGRx) << QByteArray(12, '\x40') << 8;
        QTest::newRow("stride shorter than a row")
            << quint32(SPA_VIDEO_FORMAT_BGRx) << QByteArray(16, '\x40') << 4;
        QTest::newRow("three bytes a pixel") << quint32(SPA_VIDEO_FORMAT_RGB) << QByteArray(16, '\x40') << 8;
    }

    void unusableVideoFrames() {
        QFETCH(quint32, format);
        QFETCH(QByteArray, frame);
        QFETCH(int, stride);
        QVERIFY(imageFromVideoFrame(reinterpret_cast<const uchar *>(frame.constData()), frame.size(), 2, 2,
                                    stride, format, true)
                    .isNull());
    }
};

QTEST_MAIN(TestPortalScreenshotChannelHandler)
#include "tst_portal_screenshot_channel_handler.moc"
