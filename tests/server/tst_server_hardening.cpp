// The reference server against requests meant to hurt it: replayed refresh tokens, requests for
// other host names, bodies too large to hold, password guessing, floods of sessions, huge forms,
// forged log lines, a key file left empty, records that pile up, and connections that stall,
// trickle or come by the hundred.
#include "server_fixture.h"

#include "command_line.h"
#include "http_types.h"
#include "password_hasher.h"
#include "secrets.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

using namespace velmora::server;
using Json = nlohmann::ordered_json;

namespace {

// An answer read straight off a socket, for requests no HTTP client would send as they are.
struct RawAnswer {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    QString message() const {
        const Json value = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
        return value.is_object() && value.contains("message")
                   ? QString::fromStdString(value["message"].get<std::string>())
                   : QString();
    }
};

// Sends `bytes` as they are and reads one answer: complete once its Content-Length is in, without
// waiting for the rest of a request the server never needed.
RawAnswer rawExchange(quint16 port, const QByteArray &bytes) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawAnswer answer;
    if (!socket.waitForConnected(10000))
        return answer;
    socket.write(bytes);
    QByteArray received;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    const auto complete = [&] {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = received.left(headEnd).split('\n');
        qint64 length = 0;
        for (const QByteArray &line : lines.mid(1))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        return received.size() >= headEnd + 4 + length;
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        received += socket.readAll();
        if (complete())
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(10000);
    loop.exec();
    received += socket.readAll();

    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    QList<QByteArray> lines = received.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.takeFirst().trimmed().split(' ');
    answer.status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    answer.body = received.mid(headEnd + 4);
    return answer;
}

QByteArray requestHead(const QByteArray &requestLine, const QByteArray &host,
                       const QList<QByteArray> &moreHeaders = {}) {
    QByteArray out = requestLine + "\r\n";
    if (!host.isNull())
        out += "Host: " + host + "\r\n";
    for (const QByteArray &header : moreHeaders)
        out += header + "\r\n";
    return out + "\r\n";
}

// A browser that keeps no cookies: every visit is a first one.
class NoCookies final : public QNetworkCookieJar {
public:
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

UserRecord someUser(const QString &name, const QString &password) {
    UserRecord user;
    user.id = secrets::randomUuid();
    user.username = name;
    user.email = name + QStringLiteral("@velmora.test");
    user.firstName = name;
    user.lastName = QStringLiteral("Example");
    user.role = QStringLiteral("employee");
    user.password = PasswordHasher::hash(password, 1000);
    return user;
}

// Collects what the server logs while it is alive.
class LogCapture {
public:
    LogCapture() {
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCapture::handler);
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.server.info=true"));
    }
    ~LogCapture() {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.server.info=false"));
    }
    QStringList lines() const {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (QByteArrayView(context.category) != "velmora.server") {
            if (s_previous)
                s_previous(type, context, message);
            return;
        }
        QMutexLocker lock(&s_mutex);
        s_lines.append(message);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Waits, running the event loop, until `done` holds; false when `timeoutMs` passed first.
template <typename Condition> bool waitUntil(Condition done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    // Wakes the loop now and then, so a condition nothing signals is looked at again.
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A client on a raw socket that notes what it was answered and when it was closed.
struct RawClient {
    QTcpSocket socket;
    QElapsedTimer clock;
    QByteArray received;
    qint64 closedAtMs = -1;
    qint64 headSentAtMs = -1;
    qint64 lastWriteAtMs = -1;
    qint64 bodySent = 0;

    explicit RawClient(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::stateChanged, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState && closedAtMs < 0)
                closedAtMs = clock.elapsed();
        });
        clock.start();
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool closed() const { return closedAtMs >= 0; }
    void write(const QByteArray &bytes) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return;
        socket.write(bytes);
        socket.flush();
        lastWriteAtMs = clock.elapsed();
    }
};

// What the kernel says of this process's memory, in KiB.
struct ProcessMemory {
    qint64 residentKiB = -1; // VmRSS
    qint64 peakKiB = -1;     // VmHWM
};

ProcessMemory processMemory() {
    ProcessMemory out;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const auto value = [&line] {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        };
        if (line.startsWith("VmRSS:"))
            out.residentKiB = value();
        else if (line.startsWith("VmHWM:"))
            out.peakKiB = value();
    }
    return out;
}

// Lets this process hold `needed` descriptors, raising the soft limit up to the hard one when it
// is lower. An empty answer when that worked; otherwise why not.
QString allowDescriptors(rlim_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("the descriptor limit cannot be read");
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
            return QStringLiteral("%1 descriptors are needed, the hard limit is %2")
                .arg(needed)
                .arg(limit.rlim_max);
        limit.rlim_cur = needed;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return QStringLiteral("the descriptor limit cannot be raised to %1").arg(needed);
    }
    return {};
}

} // namespace

class TestServerHardening : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> f;

    quint16 port() const { return f->server->port(); }
    QByteArray ownHost() const { return "127.0.0.1:" + QByteArray::number(port()); }

    HttpResult refresh(const QString &refreshToken) {
        return f->get(QStringLiteral("/api/v1/auth/tokens/refresh"), refreshToken);
    }
    // One sign-in on the pages with a fresh form, as a browser does it.
    HttpResult pageSignIn(const QString &username, const QString &password,
                          QNetworkAccessManager *via = nullptr) {
        const HttpResult form = f->send("GET", QStringLiteral("/admin"), {}, {}, via);
        return f->postForm(QStringLiteral("/login"),
                           {{QStringLiteral("csrf"), ServerFixture::formToken(form.body)},
                            {QStringLiteral("next"), QStringLiteral("admin")},
                            {QStringLiteral("username"), username},
                            {QStringLiteral("password"), password}},
                           via);
    }

    // The same through a proxy that says the request came from `client`.
    HttpResult pageSignInVia(const QByteArray &client, const QString &username, const QString &password,
                             QNetworkAccessManager *via) {
        const HttpResult form =
            f->send("GET", QStringLiteral("/admin"), {}, {{"X-Forwarded-For", client}}, via);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("csrf"), ServerFixture::formToken(form.body));
        query.addQueryItem(QStringLiteral("next"), QStringLiteral("admin"));
        query.addQueryItem(QStringLiteral("username"), username);
        query.addQueryItem(QStringLiteral("password"),
                           QString::fromLatin1(QUrl::toPercentEncoding(password)));
        return f->send("POST", QStringLiteral("/login"), query.toString(QUrl::FullyEncoded).toLatin1(),
                       {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Forwarded-For", client}},
                       via);
    }

private slots:
    void init() {
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->start());
    }
    void cleanup() { f.reset(); }

    // Refresh tokens

    void aReplayedRefreshTokenEndsTheSignInSession_data() {
        QTest::addColumn<int>("replayed");
        // Within the grace window a token whose replacement is still unused gets a new pair (a
        // lost answer); a replay is looked at once that window has passed, or when its replacement
        // was used.
        QTest::addColumn<qint64>("secondsLater");
        QTest::newRow("the first token, two rotations back") << 0 << qint64(0);
        QTest::newRow("the token just replaced, after the grace window") << 1 << qint64(31);
    }
    void aReplayedRefreshTokenEndsTheSignInSession() {
        QFETCH(int, replayed);
        QFETCH(qint64, secondsLater);
        const ServerFixture::Tokens stolen = f->signIn();
        const ServerFixture::Tokens other = f->signIn();
        QVERIFY(!stolen.refresh.isEmpty() && !other.refresh.isEmpty());

        // Two rotations: whoever holds the newest token goes on from there.
        QStringList chain{stolen.refresh};
        for (int i = 0; i < 2; ++i) {
            const HttpResult renewed = refresh(chain.last());
            QCOMPARE(renewed.status, 200);
            chain << QString::fromStdString(renewed.data()["refreshToken"]);
        }
        f->clock.advanceSeconds(secondsLater);
        const HttpResult replay = refresh(chain[replayed]);
        QCOMPARE(replay.status, 401);
        QCOMPARE(replay.message(), QStringLiteral("The refresh token is not valid"));
        // The newest token of that sign-in stops working too, so a copy cannot outlive its owner.
        QCOMPARE(refresh(chain.last()).status, 401);
        // Another sign-in of the same user is not touched.
        QCOMPARE(refresh(other.refresh).status, 200);
    }

    // Host names

    void onlyTheServersOwnHostNamesAreServed_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // The port is filled in: {P} is the server's, {Q} another one.
        QTest::newRow("loopback address") << QByteArray("127.0.0.1:{P}") << "/api/v1/users/me" << 401;
        QTest::newRow("localhost") << QByteArray("localhost:{P}") << "/api/v1/users/me" << 401;
        QTest::newRow("LOCALHOST") << QByteArray("LOCALHOST:{P}") << "/api/v1/users/me" << 401;
        QTest::newRow("IPv6 loopback") << QByteArray("[::1]:{P}") << "/api/v1/users/me" << 401;
        QTest::newRow("public name and port") << QByteArray("velmora.test:8443") << "/api/v1/users/me" << 401;
        QTest::newRow("another name") << QByteArray("attacker.example:{P}") << "/api/v1/users/me" << 421;
        QTest::newRow("another name, page") << QByteArray("attacker.example:{P}") << "/device" << 421;
        QTest::newRow("name without port") << QByteArray("localhost") << "/api/v1/users/me" << 421;
        QTest::newRow("another port") << QByteArray("127.0.0.1:{Q}") << "/api/v1/users/me" << 421;
        QTest::newRow("public name, other port") << QByteArray("velmora.test:{P}") << "/" << 421;
        QTest::newRow("a name that contains ours")
            << QByteArray("localhost.attacker.example:{P}") << "/api/v1/users/me" << 421;
        QTest::newRow("user info") << QByteArray("127.0.0.1:{P}@attacker.example") << "/" << 421;
        QTest::newRow("empty port") << QByteArray("127.0.0.1:") << "/api/v1/users/me" << 421;
        QTest::newRow("no host") << QByteArray() << "/api/v1/users/me" << 400;
    }
    void onlyTheServersOwnHostNamesAreServed() {
        QFETCH(QByteArray, host);
        QFETCH(QString, path);
        QFETCH(int, status);
        // Behind a proxy: the links name the proxy, the socket is on loopback.
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            options.publicUrl = QUrl(QStringLiteral("https://velmora.test:8443"));
        });
        QVERIFY(f->start());
        host.replace("{P}", QByteArray::number(port()));
        host.replace("{Q}", QByteArray::number(port() == 65535 ? 65534 : port() + 1));

        const RawAnswer answer =
            rawExchange(port(), requestHead("GET " + path.toLatin1() + " HTTP/1.1", host));
        QCOMPARE(answer.status, status);
        if (status == 421 && path.startsWith(QLatin1String("/api/")))
            QCOMPARE(answer.message(), QStringLiteral("This server does not answer for that host name"));
        if (status == 421 && !path.startsWith(QLatin1String("/api/")))
            QVERIFY(answer.header("Content-Type").startsWith("text/html"));
        // A refused request made no session.
        if (status != 401)
            QVERIFY(answer.header("Set-Cookie").isEmpty());
    }

    // Request sizes

    void aBodyIsRefusedByItsDeclaredLength_data() {
        QTest::addColumn<QByteArray>("requestLine");
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QByteArray upload = "POST /api/v1/me/tracking/screenshots HTTP/1.1";
        const QByteArray init = "POST /api/v1/auth/desktop/init HTTP/1.1";
        const QByteArray login = "POST /login HTTP/1.1";
        QTest::newRow("upload of 10 GB")
            << upload << QList<QByteArray>{"Content-Length: 10737418240", "Content-Type: multipart/form-data"}
            << 413 << QStringLiteral("The upload is larger than the limit of 65536 bytes");
        QTest::newRow("upload one byte over")
            << upload << QList<QByteArray>{"Content-Length: 65537"} << 413
            << QStringLiteral("The upload is larger than the limit of 65536 bytes");
        QTest::newRow("JSON of 100 MB") << init << QList<QByteArray>{"Content-Length: 104857600"} << 413
                                        << QStringLiteral("The request body is too large");
        QTest::newRow("form of 1 MB")
            << login << QList<QByteArray>{"Content-Length: 1048576"} << 413 << QString();
        QTest::newRow("chunked body") << init << QList<QByteArray>{"Transfer-Encoding: chunked"} << 411
                                      << QStringLiteral("Send the request body with a Content-Length");
        QTest::newRow("two lengths") << init << QList<QByteArray>{"Content-Length: 5", "Content-Length: 500"}
                                     << 400 << QStringLiteral("The request has no valid Content-Length");
        QTest::newRow("length in words") << init << QList<QByteArray>{"Content-Length: lots"} << 400
                                         << QStringLiteral("The request has no valid Content-Length");
        QTest::newRow("negative length") << init << QList<QByteArray>{"Content-Length: -1"} << 400
                                         << QStringLiteral("The request has no valid Content-Length");
        QTest::newRow("head of 40 KiB")
            << init << QList<QByteArray>{"X-Filler: " + QByteArray(40 * 1024, 'f')} << 431 << QString();
    }
    void aBodyIsRefusedByItsDeclaredLength() {
        QFETCH(QByteArray, requestLine);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(int, status);
        QFETCH(QString, message);
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            options.maxUploadBytes = 64 * 1024;
            options.maxJsonBytes = 64 * 1024;
        });
        QVERIFY(f->start());
        const QString token = f->signIn().access;
        headers.append("Authorization: Bearer " + token.toLatin1());

        // Only the head is sent: the answer cannot have waited for a body.
        const RawAnswer answer = rawExchange(port(), requestHead(requestLine, ownHost(), headers));
        QCOMPARE(answer.status, status);
        if (!message.isEmpty())
            QCOMPARE(answer.message(), message);
        QCOMPARE(answer.header("Connection"), QByteArray("close"));

        // The server goes on serving.
        QCOMPARE(f->get(QStringLiteral("/api/v1/users/me"), token).status, 200);
    }

    void aRequestWithinTheLimitIsServed() {
        // The head and the body in separate writes, the way a slow client sends them.
        const QByteArray body = "{\"deviceName\":\"Split laptop\"}";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(socket.waitForConnected(10000));
        socket.write("POST /api/v1/auth/desktop/init HTTP/1.1\r\nHost: " + ownHost() +
                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n");
        QVERIFY(socket.waitForBytesWritten(10000));
        socket.write(body);
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(closed.count() > 0, 10000);
        received += socket.readAll();
        QVERIFY2(received.startsWith("HTTP/1.1 200"), received.constData());
        QVERIFY(received.contains("\"userCode\""));
    }

    // Connection limits

    // A request that stalls or trickles is closed with a 408, never before its time; one that
    // keeps the minimum rate is served however long it takes.
    void slowRequestsAreClosedAndFastEnoughOnesServed_data() {
        QTest::addColumn<QString>("sends"); // "nothing", "head" (trickled) or "body" (trickled)
        QTest::addColumn<qint64>("idleMs"); // the server's limits
        QTest::addColumn<qint64>("bodyMs");
        QTest::addColumn<qint64>("minRate"); // bytes a second
        QTest::addColumn<qint64>("bodyLength");
        QTest::addColumn<int>("firstBody"); // body bytes sent with the head
        QTest::addColumn<int>("piece");     // then this many bytes each step (0: nothing more)
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("status");
        // What the close may not come before: "connect" + idle, "last byte" + idle, or "earned":
        // the head + the body time-out + a second per `minRate` bytes sent.
        QTest::addColumn<QString>("notBefore");
        QTest::newRow("nothing sent") << "nothing" << qint64(1000) << qint64(20000) << qint64(500)
                                      << qint64(0) << 0 << 0 << 0 << 408 << "connect";
        // Every byte comes within the idle time, but the head is never complete.
        QTest::newRow("head trickled a byte at a time")
            << "head" << qint64(1000) << qint64(20000) << qint64(500) << qint64(0) << 0 << 1 << 100 << 408
            << "connect";
        QTest::newRow("body stalls") << "body" << qint64(1000) << qint64(60000) << qint64(500)
                                     << qint64(65536) << 100 << 0 << 0 << 408 << "last byte";
        // 1000 bytes a second against 2000: closed at about two seconds, though never idle.
        QTest::newRow("body below the minimum rate") << "body" << qint64(3000) << qint64(1000) << qint64(2000)
                                                     << qint64(65536) << 0 << 100 << 100 << 408 << "earned";
        // 8000 bytes a second against 2000: two seconds for the body, twice the time-out it
        // started with.
        QTest::newRow("body above the minimum rate") << "body" << qint64(3000) << qint64(1000) << qint64(2000)
                                                     << qint64(16000) << 0 << 400 << 50 << 200 << QString();
    }
    void slowRequestsAreClosedAndFastEnoughOnesServed() {
        QFETCH(QString, sends);
        QFETCH(qint64, idleMs);
        QFETCH(qint64, bodyMs);
        QFETCH(qint64, minRate);
        QFETCH(qint64, bodyLength);
        QFETCH(int, firstBody);
        QFETCH(int, piece);
        QFETCH(int, stepMs);
        QFETCH(int, status);
        QFETCH(QString, notBefore);
        f = std::make_unique<ServerFixture>([&](ServerOptions &options) {
            options.idleTimeoutMs = idleMs;
            options.bodyTimeoutMs = bodyMs;
            options.bodyMinBytesPerSecond = minRate;
        });
        QVERIFY(f->start());

        // A JSON body padded with blanks to its length: valid once it is all there.
        const QByteArray json = "{\"deviceName\":\"Slow laptop\"}";
        const QByteArray body = json + QByteArray(std::max<qint64>(0, bodyLength - json.size()), ' ');
        RawClient client(port());
        QVERIFY(client.socket.waitForConnected(10000));
        if (sends == QLatin1String("head")) {
            client.write("POST /api/v1/auth/desktop/init HTTP/1.1\r\nHost: " + ownHost() + "\r\nX-Slow: ");
        } else if (sends == QLatin1String("body")) {
            client.write("POST /api/v1/auth/desktop/init HTTP/1.1\r\nHost: " + ownHost() +
                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body.left(firstBody));
            client.headSentAtMs = client.lastWriteAtMs;
            client.bodySent = firstBody;
        }
        QTimer pacer;
        pacer.callOnTimeout([&] {
            if (sends == QLatin1String("head")) {
                client.write("x");
            } else if (client.bodySent < body.size()) {
                client.write(body.mid(client.bodySent, piece));
                client.bodySent = std::min<qint64>(body.size(), client.bodySent + piece);
            }
        });
        if (piece > 0)
            pacer.start(stepMs);

        QVERIFY2(waitUntil([&] { return client.closed(); }, 20000), "the connection was never closed");
        pacer.stop();
        qInfo("closed %lld ms after connecting, %lld after the last byte sent, %lld body bytes sent",
              client.closedAtMs, client.closedAtMs - client.lastWriteAtMs, client.bodySent);
        QVERIFY2(client.received.startsWith("HTTP/1.1 " + QByteArray::number(status)),
                 client.received.left(200).constData());
        if (status == 200)
            QVERIFY(client.received.contains("\"userCode\""));
        if (notBefore == QLatin1String("connect"))
            QVERIFY(client.closedAtMs >= idleMs);
        else if (notBefore == QLatin1String("last byte"))
            QVERIFY(client.closedAtMs - client.lastWriteAtMs >= idleMs);
        else if (notBefore == QLatin1String("earned")) {
            // The last piece or two may not have been counted yet when the server looked.
            const qint64 counted = std::max<qint64>(0, client.bodySent - 2 * piece);
            QVERIFY2(client.closedAtMs - client.headSentAtMs >= bodyMs + counted * 1000 / minRate,
                     qPrintable(QStringLiteral("closed %1 ms after the head")
                                    .arg(client.closedAtMs - client.headSentAtMs)));
        }
        // Nothing is left held for a connection that is gone.
        QVERIFY(waitUntil([&] { return f->server->heldConnections() == 0; }));
    }

    // Once a request has fully arrived, its answer may take as long as it takes.
    void aCompleteRequestIsNotTimedOut_data() {
        QTest::addColumn<bool>("bodyLater");
        QTest::newRow("head and body at once") << false;
        QTest::newRow("the body after the head") << true;
    }
    void aCompleteRequestIsNotTimedOut() {
        QFETCH(bool, bodyLater);
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            options.idleTimeoutMs = 1000;
            options.bodyTimeoutMs = 1000;
        });
        QVERIFY(f->start());
        // The sign-in's password check waits until the test lets it go on.
        QSemaphore letGo;
        QAtomicInt checking;
        const auto release = qScopeGuard([&] { letGo.release(100); });
        f->server->core().setPasswordCheck(
            [&letGo, &checking](const QString &password, const PasswordHash &stored) {
                checking.storeRelease(1);
                letGo.tryAcquire(1, 20000);
                return PasswordHasher::verify(password, stored);
            });
        const HttpResult form = f->send("GET", QStringLiteral("/admin"));
        QByteArray cookies;
        for (const QNetworkCookie &cookie : f->browser.cookieJar()->cookiesForUrl(f->base))
            cookies += (cookies.isEmpty() ? "" : "; ") + cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        QUrlQuery fields;
        fields.addQueryItem(QStringLiteral("csrf"), ServerFixture::formToken(form.body));
        fields.addQueryItem(QStringLiteral("next"), QStringLiteral("admin"));
        fields.addQueryItem(QStringLiteral("username"), QStringLiteral("demo"));
        fields.addQueryItem(QStringLiteral("password"),
                            QString::fromLatin1(QUrl::toPercentEncoding(f->demoPassword)));
        const QByteArray body = fields.toString(QUrl::FullyEncoded).toLatin1();
        const QByteArray head = "POST /login HTTP/1.1\r\nHost: " + ownHost() + "\r\nCookie: " + cookies +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n";

        RawClient signIn(port());
        QVERIFY(waitUntil([&] { return f->server->heldConnections() == 1; }));
        signIn.write(bodyLater ? head : head + body);
        if (bodyLater) {
            // The server has read the head once it holds a connection made after it (it was
            // listening to the sign-in's connection before the head came).
            RawClient probe(port());
            QVERIFY(waitUntil([&] { return f->server->heldConnections() == 2; }));
            probe.socket.abort();
            signIn.write(body);
        }
        QVERIFY(waitUntil([&] { return checking.loadAcquire() == 1; }));
        QVERIFY(waitUntil([&] { return f->server->heldConnections() == 0; }));

        // A connection opened now, sending nothing, is closed for being idle; the sign-in, whose
        // last byte came before it, would have been closed by then.
        RawClient idle(port());
        QVERIFY(waitUntil([&] { return idle.closed(); }));
        letGo.release();
        QVERIFY(waitUntil([&] { return signIn.closed(); }, 20000));
        QVERIFY2(signIn.received.startsWith("HTTP/1.1 303"), signIn.received.left(200).constData());
    }

    // At the cap, a newcomer closes the connection idle longest: not the oldest one, not one that
    // is sending, and the newcomer is served.
    void theConnectionIdleLongestMakesRoom() {
        f = std::make_unique<ServerFixture>([](ServerOptions &options) { options.maxConnections = 3; });
        QVERIFY(f->start());
        RawClient oldest(port());
        QVERIFY(waitUntil([&] { return f->server->heldConnections() == 1; }));
        RawClient idlest(port());
        QVERIFY(waitUntil([&] { return f->server->heldConnections() == 2; }));
        // The oldest connection sends part of a head; the server has read it once it has taken
        // the connection made after it.
        oldest.write("GET /api/v1/users/me HT");
        RawClient newest(port());
        QVERIFY(waitUntil([&] { return f->server->heldConnections() == 3; }));

        QNetworkAccessManager newcomer;
        QCOMPARE(f->send("GET", QStringLiteral("/device"), {}, {}, &newcomer).status, 200);
        QVERIFY(waitUntil([&] { return idlest.closed(); }));
        QCOMPARE(idlest.received, QByteArray()); // closed, not answered
        QCOMPARE(f->server->heldConnections(), 2);
        QVERIFY(!oldest.closed());
        QVERIFY(!newest.closed());
        // The oldest one still gets its answer.
        oldest.write("TP/1.1\r\nHost: " + ownHost() + "\r\n\r\n");
        QVERIFY(waitUntil([&] { return oldest.closed(); }));
        QVERIFY2(oldest.received.startsWith("HTTP/1.1 401"), oldest.received.left(200).constData());
    }

    // One client holds hundreds of connections, half of them slow uploads of 10 MiB, half of them
    // idle: another client is still answered, and the memory the server holds stays small. The
    // server runs in this process, so its memory is this process's.
    void aFloodOfSlowConnectionsLeavesRoomForOthers() {
        constexpr int idleCount = 300;
        constexpr int uploadCount = 300;
        constexpr int batch = 25; // within the listen backlog, so the order of connecting holds
        // Both ends of every connection are in this process, plus some to spare.
        if (const QString why = allowDescriptors(2 * (idleCount + uploadCount) + 512); !why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("Not enough descriptors: %1").arg(why)));
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            // Only the cap closes connections here, however slow the machine is.
            options.idleTimeoutMs = 300 * 1000;
            options.bodyTimeoutMs = 300 * 1000;
        });
        QVERIFY(f->start());
        const qsizetype cap = f->options.maxConnections;
        QCOMPARE(cap, qsizetype(512));
        const QString token = f->signIn().access;
        QVERIFY(!token.isEmpty());
        const ProcessMemory before = processMemory();

        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < idleCount; i += batch) {
            for (int j = 0; j < batch; ++j)
                idle.push_back(std::make_unique<RawClient>(port()));
            QVERIFY(waitUntil([&] { return f->server->heldConnections() == qsizetype(idle.size()); }));
        }
        const auto closedIdle = [&] {
            return std::count_if(idle.begin(), idle.end(),
                                 [](const auto &client) { return client->closed(); });
        };
        const QByteArray uploadHead =
            "POST /api/v1/me/tracking/screenshots HTTP/1.1\r\nHost: " + ownHost() +
            "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
            QByteArray::number(f->options.maxUploadBytes) + "\r\n\r\n--b\r\n";
        std::vector<std::unique_ptr<RawClient>> uploads;
        for (int i = 0; i < uploadCount; i += batch) {
            for (int j = 0; j < batch; ++j) {
                auto upload = std::make_unique<RawClient>(port());
                RawClient *client = upload.get();
                QObject::connect(&client->socket, &QTcpSocket::connected,
                                 [client, &uploadHead] { client->write(uploadHead); });
                uploads.push_back(std::move(upload));
            }
            const qsizetype open = qsizetype(idle.size() + uploads.size());
            QVERIFY(waitUntil([&] {
                return f->server->heldConnections() == std::min(open, cap) &&
                       closedIdle() == std::max<qsizetype>(0, open - cap);
            }));
        }
        // The uploads go on trickling, far below any rate that would finish them; the other client
        // comes once they have been at it for a while.
        int rounds = 0;
        QTimer trickle;
        trickle.callOnTimeout([&] {
            for (const auto &upload : uploads)
                upload->write(QByteArray(64, 'x'));
            ++rounds;
        });
        trickle.start(100);
        QVERIFY(waitUntil([&] { return rounds >= 10; }));

        QElapsedTimer latency;
        latency.start();
        QNetworkRequest request(QUrl(f->base.toString() + QStringLiteral("/api/v1/users/me")));
        request.setRawHeader("Authorization", ServerFixture::bearer(token).toLatin1());
        QNetworkAccessManager other;
        std::unique_ptr<QNetworkReply> reply(other.get(request));
        const bool answered = waitUntil([&] { return reply->isFinished(); }, 10000);
        const qint64 answeredMs = latency.elapsed();
        trickle.stop();
        const ProcessMemory after = processMemory();
        qInfo("another client answered in %lld ms with %d idle and %d uploading connections open", answeredMs,
              idleCount, uploadCount);
        qInfo("memory: resident %lld KiB before, %lld KiB after; peak %lld KiB before, %lld KiB after",
              before.residentKiB, after.residentKiB, before.peakKiB, after.peakKiB);
        QVERIFY2(answered, "no answer within 10 s");
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

        // Room was made by the idle connections, the first ones opened first; no upload was closed.
        const qsizetype closed = idleCount + uploadCount + 1 - cap;
        QVERIFY(waitUntil([&] { return closedIdle() == closed; }));
        for (int i = 0; i < idleCount; ++i)
            QVERIFY2(idle[i]->closed() == (i < closed), qPrintable(QString::number(i)));
        for (const auto &upload : uploads)
            QVERIFY(!upload->closed());
        // The other client's request, answered, is not held any more.
        QCOMPARE(f->server->heldConnections(), cap - 1);
        // Hundreds of uploads that declared 10 MiB each hold what they sent, not what they declared
        // (that would be gigabytes); the bound leaves room for both ends' sockets.
        QVERIFY(before.peakKiB > 0 && after.peakKiB > 0);
        QVERIFY2(after.peakKiB - before.peakKiB < 256 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 KiB").arg(after.peakKiB - before.peakKiB)));
    }

    void theConnectionLimitsAreOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("maxConnections");
        QTest::addColumn<qint64>("idleMs");
        QTest::addColumn<qint64>("bodyMs");
        QTest::addColumn<qint64>("minRate");
        QTest::addColumn<QString>("error");
        QTest::newRow("defaults") << QStringList() << qint64(512) << qint64(30000) << qint64(20000)
                                  << qint64(500) << QString();
        QTest::newRow("all set") << QStringList{QStringLiteral("--max-connections=64"),
                                                QStringLiteral("--idle-timeout=5"),
                                                QStringLiteral("--body-timeout=60"),
                                                QStringLiteral("--body-min-rate=1000")}
                                 << qint64(64) << qint64(5000) << qint64(60000) << qint64(1000) << QString();
        QTest::newRow("no body time-out, fixed")
            << QStringList{QStringLiteral("--body-timeout=0"), QStringLiteral("--body-min-rate=0")}
            << qint64(512) << qint64(30000) << qint64(0) << qint64(0) << QString();
        QTest::newRow("no connection at all")
            << QStringList{QStringLiteral("--max-connections=0")} << qint64(0) << qint64(0) << qint64(0)
            << qint64(0) << QStringLiteral("--max-connections must be a whole number from 1 to 1000000");
        QTest::newRow("no idle time")
            << QStringList{QStringLiteral("--idle-timeout=0")} << qint64(0) << qint64(0) << qint64(0)
            << qint64(0) << QStringLiteral("--idle-timeout must be a whole number from 1 to 86400");
        QTest::newRow("negative rate")
            << QStringList{QStringLiteral("--body-min-rate=-5")} << qint64(0) << qint64(0) << qint64(0)
            << qint64(0) << QStringLiteral("--body-min-rate must be a whole number from 0 to 1073741824");
        QTest::newRow("time in words")
            << QStringList{QStringLiteral("--body-timeout=long")} << qint64(0) << qint64(0) << qint64(0)
            << qint64(0) << QStringLiteral("--body-timeout must be a whole number from 0 to 86400");
    }
    void theConnectionLimitsAreOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, maxConnections);
        QFETCH(qint64, idleMs);
        QFETCH(qint64, bodyMs);
        QFETCH(qint64, minRate);
        QFETCH(QString, error);
        const CommandLine parsed =
            parseCommandLine(QStringList{QStringLiteral("velmora-server")} + arguments);
        QCOMPARE(parsed.error, error);
        if (!error.isEmpty())
            return;
        QCOMPARE(qint64(parsed.options.maxConnections), maxConnections);
        QCOMPARE(parsed.options.idleTimeoutMs, idleMs);
        QCOMPARE(parsed.options.bodyTimeoutMs, bodyMs);
        QCOMPARE(parsed.options.bodyMinBytesPerSecond, minRate);
        for (const char *option :
             {"--max-connections", "--idle-timeout", "--body-timeout", "--body-min-rate"})
            QVERIFY(parsed.helpText.contains(QLatin1String(option)));
    }

    // Password guessing

    void failedSignInsAreThrottledPerUser() {
        f->store().insertUser(someUser(QStringLiteral("erin"), QStringLiteral("erin-password")),
                              f->clock.nowMs());
        for (int i = 0; i < 5; ++i)
            QCOMPARE(pageSignIn(QStringLiteral("demo"), QStringLiteral("wrong")).status, 401);

        // Past the free attempts, even the right password waits.
        HttpResult held = pageSignIn(QStringLiteral("demo"), f->demoPassword);
        QCOMPARE(held.status, 429);
        QCOMPARE(held.header("Retry-After"), QByteArray("1"));
        QVERIFY(held.body.contains("Too many failed sign-ins"));
        QVERIFY(!ServerFixture::formToken(held.body).isEmpty());
        // Another user from the same address is not held up.
        QNetworkAccessManager erinsBrowser;
        QCOMPARE(pageSignIn(QStringLiteral("erin"), QStringLiteral("erin-password"), &erinsBrowser).status,
                 303);

        // Each further failure doubles the wait.
        f->clock.advanceSeconds(1);
        QCOMPARE(pageSignIn(QStringLiteral("demo"), QStringLiteral("wrong")).status, 401);
        held = pageSignIn(QStringLiteral("demo"), f->demoPassword);
        QCOMPARE(held.status, 429);
        QCOMPARE(held.header("Retry-After"), QByteArray("2"));
        f->clock.advanceSeconds(1);
        QCOMPARE(pageSignIn(QStringLiteral("demo"), f->demoPassword).status, 429);
        f->clock.advanceSeconds(1);
        QCOMPARE(pageSignIn(QStringLiteral("demo"), f->demoPassword).status, 303);
    }

    void failedSignInsAreThrottledPerAddress() {
        // Four guesses at each of five names: under the count of each name, not of the address.
        for (int u = 0; u < 5; ++u) {
            const QString name = QStringLiteral("user%1").arg(u);
            f->store().insertUser(someUser(name, QStringLiteral("secret-%1").arg(u)), f->clock.nowMs());
            for (int i = 0; i < 4; ++i)
                QCOMPARE(pageSignIn(name, QStringLiteral("guess")).status, 401);
        }
        const HttpResult held = pageSignIn(QStringLiteral("demo"), f->demoPassword);
        QCOMPARE(held.status, 429);
        QVERIFY(held.header("Retry-After").toInt() >= 1);
        f->clock.advanceSeconds(held.header("Retry-After").toInt());
        QCOMPARE(pageSignIn(QStringLiteral("demo"), f->demoPassword).status, 303);
    }

    // Behind a trusted proxy every request comes from the proxy's address: the address counted is
    // the client's as the proxy names it, so one client's guesses do not lock the others out. From
    // anyone but the proxy, the header is the client's own word and is not believed. A right
    // password clears the address's count.
    void signInThrottleBehindAProxy_data() {
        QTest::addColumn<bool>("proxyTrusted");
        QTest::newRow("the proxy is trusted") << true;
        QTest::newRow("no proxy configured: the header is ignored") << false;
    }
    void signInThrottleBehindAProxy() {
        QFETCH(bool, proxyTrusted);
        f = std::make_unique<ServerFixture>([proxyTrusted](ServerOptions &options) {
            if (proxyTrusted)
                options.trustedProxy = QHostAddress(QHostAddress::LocalHost);
        });
        QVERIFY(f->start());
        // Twenty guesses from one client, spread over names so that no name's count is used up:
        // the address's free ones.
        QNetworkAccessManager attacker;
        for (int u = 0; u < 5; ++u) {
            const QString name = QStringLiteral("user%1").arg(u);
            f->store().insertUser(someUser(name, QStringLiteral("secret-%1").arg(u)), f->clock.nowMs());
            for (int i = 0; i < 4; ++i)
                QCOMPARE(pageSignInVia("203.0.113.7", name, QStringLiteral("guess"), &attacker).status, 401);
        }
        QCOMPARE(pageSignInVia("203.0.113.7", QStringLiteral("demo"), f->demoPassword, &attacker).status,
                 429);
        // A colleague behind the same proxy.
        QNetworkAccessManager colleague;
        const int colleagues =
            pageSignInVia("198.51.100.9", QStringLiteral("demo"), f->demoPassword, &colleague).status;
        QCOMPARE(colleagues, proxyTrusted ? 303 : 429);
        if (!proxyTrusted)
            return;
        // The attacker's own right password, once the wait is over, clears that address's count.
        f->clock.advanceSeconds(60);
        QNetworkAccessManager later;
        QCOMPARE(
            pageSignInVia("203.0.113.7", QStringLiteral("user0"), QStringLiteral("secret-0"), &later).status,
            303);
        // Two more guesses go through: past its free ones, the old count would hold the second back.
        QNetworkAccessManager next;
        QCOMPARE(pageSignInVia("203.0.113.7", QStringLiteral("user4"), QStringLiteral("guess"), &next).status,
                 401);
        QCOMPARE(pageSignInVia("203.0.113.7", QStringLiteral("user3"), QStringLiteral("guess"), &next).status,
                 401);
    }

    void passwordHashingDoesNotHoldUpOtherRequests() {
        // The check of the password waits until the test lets it go on (or, should it run on the
        // event loop, until a bound that only keeps a wrong server from hanging the test).
        QSemaphore letGo;
        const auto release = qScopeGuard([&] { letGo.release(100); });
        f->server->core().setPasswordCheck([&letGo](const QString &password, const PasswordHash &stored) {
            letGo.tryAcquire(1, 10000);
            return PasswordHasher::verify(password, stored);
        });

        const HttpResult form = f->send("GET", QStringLiteral("/admin"));
        QUrlQuery fields;
        fields.addQueryItem(QStringLiteral("csrf"), ServerFixture::formToken(form.body));
        fields.addQueryItem(QStringLiteral("next"), QStringLiteral("admin"));
        fields.addQueryItem(QStringLiteral("username"), QStringLiteral("demo"));
        fields.addQueryItem(QStringLiteral("password"),
                            QString::fromLatin1(QUrl::toPercentEncoding(f->demoPassword)));
        QNetworkRequest request(QUrl(f->base.toString() + QStringLiteral("/login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> signIn(
            f->browser.post(request, fields.toString(QUrl::FullyEncoded).toLatin1()));

        // While the password is being checked, other requests are answered.
        QNetworkAccessManager other;
        QCOMPARE(f->send("GET", QStringLiteral("/api/v1/me/projects"), {}, {}, &other).status, 401);
        QCOMPARE(f->send("GET", QStringLiteral("/device"), {}, {}, &other).status, 200);
        QVERIFY(!signIn->isFinished());

        letGo.release();
        QTRY_VERIFY_WITH_TIMEOUT(signIn->isFinished(), 20000);
        QCOMPARE(signIn->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 303);
        QCOMPARE(f->send("GET", QStringLiteral("/admin")).status, 200);
    }

    // Browser sessions

    void cookielessVisitsPushOutOnlyAnonymousSessions() {
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            options.maxWebSessions = 4;
            options.maxAnonymousWebSessions = 2;
        });
        QVERIFY(f->start());
        QVERIFY(f->pageLogin(QStringLiteral("demo"), f->demoPassword));

        // Two visitors with a sign-in form each, then a third: the first one's form goes.
        QNetworkAccessManager first;
        QNetworkAccessManager second;
        QNetworkAccessManager third;
        const QString firstForm = ServerFixture::formToken(f->send("GET", "/admin", {}, {}, &first).body);
        const QString secondForm = ServerFixture::formToken(f->send("GET", "/admin", {}, {}, &second).body);
        QVERIFY(!firstForm.isEmpty() && !secondForm.isEmpty());
        QCOMPARE(f->send("GET", "/admin", {}, {}, &third).status, 200);
        const auto tryForm = [&](const QString &form, QNetworkAccessManager *via) {
            return f
                ->postForm(QStringLiteral("/login"),
                           {{QStringLiteral("csrf"), form},
                            {QStringLiteral("username"), QStringLiteral("demo")},
                            {QStringLiteral("password"), QStringLiteral("wrong")}},
                           via)
                .status;
        };
        // (The refused one last: its answer opens a new anonymous session, pushing out another.)
        QCOMPARE(tryForm(secondForm, &second), 401);
        QCOMPARE(tryForm(firstForm, &first), 403);

        // A flood of visits that keep no cookie.
        QNetworkAccessManager flood;
        flood.setCookieJar(new NoCookies);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(f->send("GET", QStringLiteral("/admin"), {}, {}, &flood).status, 200);

        // The signed-in employer is still signed in.
        const HttpResult admin = f->send("GET", QStringLiteral("/admin"));
        QCOMPARE(admin.status, 200);
        QVERIFY(admin.body.contains("Time logs"));
    }

    // Forms

    void aLargeFormKeepsTheFirstValueOfEachName_data() {
        QTest::addColumn<bool>("realTokenFirst");
        QTest::addColumn<int>("status");
        QTest::newRow("the real form token first") << true << 401;
        QTest::newRow("a made-up form token first") << false << 403;
    }
    void aLargeFormKeepsTheFirstValueOfEachName() {
        QFETCH(bool, realTokenFirst);
        QFETCH(int, status);
        const QString token = ServerFixture::formToken(f->send("GET", QStringLiteral("/admin")).body);
        ServerFixture::Fields fields;
        const QPair<QString, QString> real{QStringLiteral("csrf"), token};
        const QPair<QString, QString> madeUp{QStringLiteral("csrf"), QStringLiteral("made-up")};
        fields << (realTokenFirst ? real : madeUp) << (realTokenFirst ? madeUp : real);
        fields << QPair<QString, QString>{QStringLiteral("username"), QStringLiteral("demo")}
               << QPair<QString, QString>{QStringLiteral("password"), QStringLiteral("wrong")};
        // Thousands of names, each twice, close to the largest form the pages take.
        for (int i = 0; i < 3000; ++i)
            fields << QPair<QString, QString>{QStringLiteral("f%1").arg(i), QStringLiteral("x")}
                   << QPair<QString, QString>{QStringLiteral("f%1").arg(i), QStringLiteral("y")};
        QCOMPARE(f->postForm(QStringLiteral("/login"), fields).status, status);
    }

    void theFormParserKeepsFirstValues() {
        QByteArray body = "b=1&a=2&b=3&c+d=%26e&a=4";
        for (int i = 0; i < 20000; ++i)
            body += "&n" + QByteArray::number(i % 5000) + "=" + QByteArray::number(i);
        const QList<QPair<QString, QString>> form = parseFormBody(body);
        QCOMPARE(form.size(), 3 + 5000);
        QCOMPARE(formValue(form, QStringLiteral("b")), QStringLiteral("1"));
        QCOMPARE(formValue(form, QStringLiteral("a")), QStringLiteral("2"));
        QCOMPARE(formValue(form, QStringLiteral("c d")), QStringLiteral("&e"));
        QCOMPARE(formValue(form, QStringLiteral("n4999")), QStringLiteral("4999"));
    }

    // The log

    void logLinesShowPathsEncoded_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("logged");
        QTest::newRow("line break") << QByteArray("/x%0A2024-05-06%20GET%20/admin%20-%3E%20200")
                                    << QByteArray("{OWN}")
                                    << QStringLiteral("/x%0A2024-05-06%20GET%20/admin%20-%3E%20200");
        QTest::newRow("carriage return")
            << QByteArray("/a%0Db") << QByteArray("{OWN}") << QStringLiteral("/a%0Db");
        QTest::newRow("terminal escape")
            << QByteArray("/%1B[2J") << QByteArray("{OWN}") << QStringLiteral("/%1B%5B2J");
        QTest::newRow("percent sign")
            << QByteArray("/100%25") << QByteArray("{OWN}") << QStringLiteral("/100%25");
        QTest::newRow("not ASCII") << QByteArray("/caf%C3%A9") << QByteArray("{OWN}")
                                   << QStringLiteral("/caf%C3%A9");
        QTest::newRow("refused before the body")
            << QByteArray("/x%0Aforged") << QByteArray("evil.example") << QStringLiteral("/x%0Aforged");
    }
    void logLinesShowPathsEncoded() {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, host);
        QFETCH(QString, logged);
        if (host == "{OWN}")
            host = ownHost();
        const LogCapture log;
        const RawAnswer answer = rawExchange(port(), requestHead("GET " + target + " HTTP/1.1", host));
        QVERIFY(answer.status != 0);
        QString line;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString &candidate : log.lines())
                    if (candidate.startsWith(QLatin1String("GET ")))
                        line = candidate;
                return !line.isEmpty();
            }(),
            10000);
        QVERIFY2(line.contains(QLatin1String("GET ") + logged + QLatin1String(" -> ")), qPrintable(line));
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(line));
    }

    // The signing key

    void aKeyFileWithoutAKeyGetsANewOne_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("only a line break") << QByteArray("\n");
        QTest::newRow("a short key") << QByteArray("c2hvcnQ=\n");
        QTest::newRow("not base64 at all") << QByteArray("\x01\x02garbage");
    }
    void aKeyFileWithoutAKeyGetsANewOne() {
        QFETCH(QByteArray, content);
        f->stop();
        const QString keyFile = f->options.dataDir + QStringLiteral("/jwt-signing-key");
        {
            QFile file(keyFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        const LogCapture log;
        QVERIFY(f->start());
        bool warned = false;
        for (const QString &line : log.lines())
            warned = warned || line.contains(QLatin1String("held no usable key"));
        QVERIFY(warned);

        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QByteArray::fromBase64(file.readAll().trimmed()).size() >= 32);
        QCOMPARE(QFileInfo(keyFile).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Signed with the new key, and it is the one a restart reads.
        const QString access = f->signIn().access;
        QCOMPARE(f->get(QStringLiteral("/api/v1/users/me"), access).status, 200);
        QVERIFY(f->start());
        QCOMPARE(f->get(QStringLiteral("/api/v1/users/me"), access).status, 200);
    }

    // Upkeep

    void expiredRecordsArePruned() {
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            options.refreshTtlSeconds = 3600;
            options.deviceCodeTtlSeconds = 600;
            options.pruneIntervalMs = 20;
        });
        QVERIFY(f->start());
        const ServerFixture::Tokens tokens = f->signIn();
        const HttpResult renewed = refresh(tokens.refresh);
        QCOMPARE(renewed.status, 200);
        f->initSignIn(); // never finished
        QCOMPARE(f->store().refreshTokenCount(), 2);
        QCOMPARE(f->store().deviceCodeCount(), 2);

        // Half way, one more rotation: its token lives on past the first two.
        f->clock.advanceSeconds(1800);
        const HttpResult later = refresh(QString::fromStdString(renewed.data()["refreshToken"]));
        QCOMPARE(later.status, 200);
        f->clock.advanceSeconds(1800);
        QTRY_COMPARE_WITH_TIMEOUT(f->store().refreshTokenCount(), 1, 10000);
        QCOMPARE(refresh(QString::fromStdString(later.data()["refreshToken"])).status, 200);

        // Device codes stay a day past their expiry, so a late poll hears "expired".
        f->clock.advanceSeconds(24 * 3600 - 3600);
        QCOMPARE(f->poll(tokens.access).status, 400);
        QCOMPARE(f->store().deviceCodeCount(), 2);
        f->clock.advanceSeconds(600 + 1);
        QTRY_COMPARE_WITH_TIMEOUT(f->store().deviceCodeCount(), 0, 10000);
    }

    void expiredRecordsArePrunedAtStart() {
        f = std::make_unique<ServerFixture>([](ServerOptions &options) {
            options.refreshTtlSeconds = 3600;
            options.pruneIntervalMs = 24 * 3600 * 1000;
        });
        QVERIFY(f->start());
        QVERIFY(!f->signIn().refresh.isEmpty());
        QCOMPARE(f->store().refreshTokenCount(), 1);
        f->clock.advanceSeconds(3600);
        QVERIFY(f->start());
        QCOMPARE(f->store().refreshTokenCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerHardening)
#include "tst_server_hardening.moc"
