// The netlink watch in a network namespace of this test's own, where nothing else happens: the
// kernel's announcements wake it, messages another process sends to its socket do not.

#include "platform/netlink_route_watch.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora;

class TestNetlinkRouteWatch : public QObject {
    Q_OBJECT

    QString m_ip;

    // Bytes waiting in the receive queue of this namespace's route socket with the given port,
    // as the kernel lists them; -1 when there is no such socket.
    static qint64 queued(unsigned portId) {
        // The namespace belongs to this thread, not to the process.
        QFile table(QStringLiteral("/proc/thread-self/net/netlink"));
        if (!table.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = table.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // sk Eth Pid Groups Rmem ...
            const QList<QByteArray> columns = lines[i].simplified().split(' ');
            if (columns.size() >= 5 && columns[1].toInt() == NETLINK_ROUTE && columns[2].toUInt() == portId)
                return columns[4].toLongLong();
        }
        return -1;
    }

    bool ip(const QStringList &arguments) const {
        QProcess process;
        process.start(m_ip, arguments);
        const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
                        process.exitCode() == 0;
        if (!ok)
            qWarning().noquote() << "ip" << arguments.join(QLatin1Char(' ')) << ":"
                                 << process.readAllStandardError().trimmed();
        return ok;
    }

private slots:
    void initTestCase() {
        // This thread moves to a namespace of its own: the sockets it opens and the programs it
        // starts see only that namespace's links, addresses and routes.
        if (::unshare(CLONE_NEWNET) != 0)
            QSKIP(qPrintable(QStringLiteral("a private network namespace is not permitted here: ") +
                             QString::fromLocal8Bit(std::strerror(errno))));
        m_ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
        if (m_ip.isEmpty())
            m_ip = QStandardPaths::findExecutable(QStringLiteral("ip"),
                                                  {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        QVERIFY2(!m_ip.isEmpty(), "ip (iproute2) is missing: run scripts/deps");
    }

    void theKernelsAnnouncementsWakeIt() {
        int calls = 0;
        const auto watch = NetlinkRouteWatch::start([&calls] { ++calls; });
        QVERIFY(watch);
        const QList<QStringList> steps = {
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
            {QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("add"),
             QStringLiteral("192.0.2.2/24"), QStringLiteral("dev"), QStringLiteral("lo")},
            {QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("add"),
             QStringLiteral("2001:db8:7e1::2/64"), QStringLiteral("dev"), QStringLiteral("lo"),
             QStringLiteral("nodad")},
            {QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("add"),
             QStringLiteral("198.51.100.0/24"), QStringLiteral("dev"), QStringLiteral("lo")},
            {QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("add"),
             QStringLiteral("2001:db8:7e2::/64"), QStringLiteral("dev"), QStringLiteral("lo")},
            {QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("del"),
             QStringLiteral("198.51.100.0/24"), QStringLiteral("dev"), QStringLiteral("lo")},
            {QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("del"),
             QStringLiteral("2001:db8:7e1::2/64"), QStringLiteral("dev"), QStringLiteral("lo")},
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("down")},
        };
        for (const QStringList &step : steps) {
            const QByteArray what = step.join(QLatin1Char(' ')).toUtf8();
            QVERIFY2(ip(step), what.constData());
            // The announcements are queued by the time ip has finished.
            QVERIFY2(queued(watch->portId()) > 0, what.constData());
            const int before = calls;
            QTRY_VERIFY2(calls > before, what.constData());
            QTRY_COMPARE(queued(watch->portId()), 0);
        }
    }

    void messagesFromOthersAreIgnored() {
        int calls = 0;
        const auto watch = NetlinkRouteWatch::start([&calls] { ++calls; });
        QVERIFY(watch);

        // Any process may send to a netlink port; this one claims a link and a route changed.
        const int forger = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        QVERIFY(forger >= 0);
        const auto closeForger = qScopeGuard([forger] { ::close(forger); });
        sockaddr_nl self{};
        self.nl_family = AF_NETLINK;
        QCOMPARE(::bind(forger, reinterpret_cast<const sockaddr *>(&self), sizeof self), 0);
        sockaddr_nl target{};
        target.nl_family = AF_NETLINK;
        target.nl_pid = watch->portId();
        for (const unsigned short type : {RTM_NEWLINK, RTM_DELROUTE}) {
            struct {
                nlmsghdr header;
                rtmsg body;
            } message{};
            message.header.nlmsg_len = NLMSG_LENGTH(sizeof message.body);
            message.header.nlmsg_type = type;
            message.body.rtm_family = AF_INET;
            QCOMPARE(::sendto(forger, &message, message.header.nlmsg_len, 0,
                              reinterpret_cast<const sockaddr *>(&target), sizeof target),
                     ssize_t(message.header.nlmsg_len));
        }
        QVERIFY(queued(watch->portId()) > 0);
        // Read and let go.
        QTRY_COMPARE(queued(watch->portId()), 0);
        QCOMPARE(calls, 0);

        // The kernel's word still counts.
        QVERIFY(
            ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}));
        QTRY_VERIFY(calls > 0);
    }
};

QTEST_GUILESS_MAIN(TestNetlinkRouteWatch)
#include "tst_netlink_route_watch.moc"
