/*
 * Tests the chat server from outside, over loopback TCP, with RawClient sockets speaking the line
 * protocol. Each test gets a fresh server from init() on a free port, with a tight line-rate
 * limit, and cleanup() drops it. joinAs() does the usual login: HELO, wait for the reply carrying
 * the id, then an INFO line with position, range in metres and channel filter. The tests read STAT
 * lines, whose first field is the number of peers the client reaches and whose second is the user
 * count. They call announce() and broadcast() directly and expect GOT, FOTO and MSG lines.
 * Malformed, over-long and flooding input must be dropped or cut off while other clients keep
 * being served.
 */
#include "ChatServer.h"
#include "RawClient.h"

#include <QRegularExpression>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Stockholm, a point about 1 km away, Gothenburg (about 398 km away).
const QByteArray kStockholm = "59.329300,18.068600";
// 0.009 degrees of latitude north of kStockholm, about 1 km.
const QByteArray kNearby = "59.338300,18.068600";
const QByteArray kGothenburg = "57.708900,11.974600";

// For example, info(kStockholm, 30, "ALL") gives "INFO: 59.329300,18.068600,30,MP3,ALL,1,0".
QByteArray info(const QByteArray& position, int range, const QByteArray& filter)
{
    return "INFO: " + position + "," + QByteArray::number(range) + ",MP3," + filter + ",1,0";
}
} // namespace

class TestChatServer : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServer> server;

    // Returns an empty id if the connection fails. The id is the fourth comma field of the HELO
    // reply, and value(3) yields empty when the reply is missing or short.
    QString joinAs(RawClient& client, const QByteArray& position, int range,
                   const QByteArray& filter)
    {
        if (!client.connectTo(server->port()))
            return {};
        client.say("HELO: iPhone,10,en,DEV,MP3");
        const QByteArray helo = client.waitFor("HELO: ");
        client.say(info(position, range, filter));
        return QString::fromLatin1(helo.split(',').value(3));
    }

private slots:
    void init()
    {
        ChatServer::Config config;
        config.serviceUrl = QStringLiteral("http://127.0.0.1:8080/QuindleWS/Service1.asmx");
        // A burst of 100 lines and 50 lines per second is what the 200-line flood row must exceed.
        // aLoginWithManyFriendsIsNoFlood builds its own server without these settings.
        config.lineBurst = 100;
        config.linesPerSecond = 50;
        server = std::make_unique<ChatServer>(config);
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    }
    void cleanup() { server.reset(); }

    void heloAssignsDistinctUnguessableIds()
    {
        RawClient a, b;
        QVERIFY(a.connectTo(server->port()));
        QVERIFY(b.connectTo(server->port()));
        a.say("HELO: iPhone,10,en,DEV-A,MP3");
        b.say("HELO: iPhone,10,sv,DEV-B,MP3");
        const QByteArray ha = a.waitFor("HELO: ");
        const QByteArray hb = b.waitFor("HELO: ");
        // Expected reply: address, the server's port, the configured service URL, then an id of at
        // least ten lowercase letters or digits, captured for comparison.
        const QRegularExpression shape(
            QStringLiteral("^HELO: "
                           "127\\.0\\.0\\.1,%1,http://127\\.0\\.0\\.1:8080/QuindleWS/"
                           "Service1\\.asmx,([a-z0-9]{10,})$")
                .arg(server->port()));
        const auto ma = shape.match(QString::fromLatin1(ha));
        const auto mb = shape.match(QString::fromLatin1(hb));
        QVERIFY2(ma.hasMatch(), ha.constData());
        QVERIFY2(mb.hasMatch(), hb.constData());
        QVERIFY(ma.captured(1) != mb.captured(1));
        // Replies end in CRLF even though RawClient sends bare LF.
        QVERIFY(a.received.contains("\r\n"));
        // Asking again on the same connection keeps the id.
        a.say("HELO: iPhone,10,en,DEV-A,MP3");
        // Two identical lines, so the second reply repeats the same id.
        QTRY_COMPARE_WITH_TIMEOUT(a.lines().count(ha), 2, 5000);
    }

    void statCountsPeersByChannelAndDistance()
    {
        RawClient a, near, far, other;
        joinAs(a, kStockholm, 5000, "ALL");
        joinAs(near, kNearby, 30, "ALL");
        // 24000000 m is more than any distance on earth, so far's reach is bounded only by the
        // channel.
        joinAs(far, kGothenburg, 24000000, "ALL");
        joinAs(other, kStockholm, 24000000, "NEWS");
        // a reaches near (1 km < 5 km), not far (398 km) nor other (another channel).
        QTRY_COMPARE_WITH_TIMEOUT(a.latest("STAT: "), QByteArray("STAT: 1,4,ok,0,1"), 5000);
        // near's 30 m reach nobody; far reaches a and near anywhere on earth.
        QCOMPARE(near.latest("STAT: "), QByteArray("STAT: 0,4,ok,0,1"));
        QCOMPARE(far.latest("STAT: "), QByteArray("STAT: 2,4,ok,0,1"));
        QCOMPARE(other.latest("STAT: "), QByteArray("STAT: 0,4,ok,0,1"));
        // A change of channel is counted at once.
        other.say(info(kStockholm, 24000000, "ALL"));
        // other now shares ALL with a, near and far, giving 3. a now reaches near and other,
        // giving 2.
        QTRY_COMPARE_WITH_TIMEOUT(other.latest("STAT: "), QByteArray("STAT: 3,4,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(a.latest("STAT: "), QByteArray("STAT: 2,4,ok,0,1"), 5000);
    }

    void statGoesOnlyToClientsWhoseCountsChanged()
    {
        RawClient a, b, c, d;
        joinAs(a, kStockholm, 5000, "ALL");
        joinAs(b, kNearby, 30, "ALL");
        joinAs(c, kGothenburg, 30, "ALL");
        joinAs(d, kStockholm, 24000000, "NEWS");
        QTRY_COMPARE_WITH_TIMEOUT(a.latest("STAT: "), QByteArray("STAT: 1,4,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(b.latest("STAT: "), QByteArray("STAT: 0,4,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(c.latest("STAT: "), QByteArray("STAT: 0,4,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(d.latest("STAT: "), QByteArray("STAT: 0,4,ok,0,1"), 5000);
        // lines() keeps everything received so far, so this counts every STAT line since joining.
        auto statCount = [](RawClient& client) {
            const QList<QByteArray> lines = client.lines();
            return std::count_if(lines.begin(), lines.end(),
                                 [](const QByteArray& l) { return l.startsWith("STAT: "); });
        };
        const auto aBefore = statCount(a), dBefore = statCount(d);

        // b goes to Gothenburg: a loses his peer, b and c now reach each other. d, on another
        // channel, and nobody's user count changed: d hears nothing.
        b.say(info(kGothenburg, 30, "ALL"));
        QTRY_COMPARE_WITH_TIMEOUT(a.latest("STAT: "), QByteArray("STAT: 0,4,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(b.latest("STAT: "), QByteArray("STAT: 1,4,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(c.latest("STAT: "), QByteArray("STAT: 1,4,ok,0,1"), 5000);
        QCOMPARE(statCount(a), aBefore + 1);
        // A status line that changes nothing sends nothing, to anyone.
        b.say(info(kGothenburg, 30, "ALL"));
        a.say(info(kStockholm, 5000, "ALL"));
        d.say(info(kStockholm, 24000000, "NEWS"));
        QTest::qWait(1500); // longer than the pause between two rounds of counts
        QCOMPARE(statCount(a), aBefore + 1);
        QCOMPARE(statCount(d), dBefore);
        // c leaves: b loses his peer, and everyone counts one user less.
        c.socket.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(b.latest("STAT: "), QByteArray("STAT: 0,3,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(a.latest("STAT: "), QByteArray("STAT: 0,3,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(d.latest("STAT: "), QByteArray("STAT: 0,3,ok,0,1"), 5000);
    }

    void announcementsReachTheRightListeners()
    {
        RawClient sender, near, far, other;
        const QString senderId = joinAs(sender, kStockholm, 5000, "ALL-en");
        joinAs(near, kNearby, 30, "ALL-en");
        joinAs(far, kGothenburg, 24000000, "ALL-en");
        joinAs(other, kNearby, 24000000, "ALL-sv");
        // Waits until the server knows the sender, then lets the other INFO lines settle.
        QTRY_VERIFY_WITH_TIMEOUT(server->hasUser(senderId), 5000);
        QTest::qWait(100);
        const ClientReport report{59.3293, 18.0686, 5000, QStringLiteral("ALL-en")};
        const QString url = QStringLiteral("http://h/media/x.wav");
        // announce() returns how many listeners got the line. Only near counts: far lies beyond
        // the sender's 5000 m, whatever its own range, and other is on ALL-sv.
        QCOMPARE(server->announce(senderId, report, ChatServer::Media::Voice, url), 1);
        QCOMPARE(near.waitFor("GOT: "), QByteArray("GOT: http://h/media/x.wav"));
        QCOMPARE(server->announce(senderId, report, ChatServer::Media::Photo,
                                  QStringLiteral("http://h/p.jpg")),
                 1);
        QCOMPARE(near.waitFor("FOTO: "), QByteArray("FOTO: http://h/p.jpg"));
        QVERIFY(far.latest("GOT: ").isEmpty());
        QVERIFY(other.latest("GOT: ").isEmpty());
        QVERIFY(sender.latest("GOT: ").isEmpty());

        // The listener blocks the sender: nothing more reaches him, and he is no peer.
        near.say("BLCK: " + url.toUtf8());
        // The sender loses near as a peer, so his count falls to 0 and the next announce reaches
        // nobody.
        QTRY_COMPARE_WITH_TIMEOUT(sender.latest("STAT: "), QByteArray("STAT: 0,4,ok,0,1"), 5000);
        QCOMPARE(server->announce(senderId, report, ChatServer::Media::Voice,
                                  QStringLiteral("http://h/media/y.wav")),
                 0);
    }

    void aListenerThatFallsBehindGetsEveryLineInOrder()
    {
        // This listener reads nothing for a while, through a tiny receive window: the kernel
        // soon takes no more, and the rest has to wait in the server in the right order.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int tiny = 2048;
        // The kernel may round the requested receive buffer, but it stays small.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // The raw socket joins as a near listener on ALL, writing HELO and INFO itself.
        const QByteArray hello = "HELO: iPhone,10,en,DEV,MP3\n" + info(kNearby, 30, "ALL") + '\n';
        QCOMPARE(::send(fd, hello.constData(), size_t(hello.size()), 0), ssize_t(hello.size()));
        RawClient sender, keen;
        const QString senderId = joinAs(sender, kStockholm, 5000, "ALL");
        joinAs(keen, kNearby, 30, "ALL");
        QTRY_COMPARE_WITH_TIMEOUT(server->userCount(), 3, 5000);
        QTest::qWait(100);

        const ClientReport report{59.3293, 18.0686, 5000, QStringLiteral("ALL")};
        // The padding makes each GOT line over 1 KB, so 5000 lines come to about 5 MB, far past
        // the tiny window.
        const QByteArray padding(1000, 'p');
        constexpr int kCount = 5000;
        for (int i = 0; i < kCount; ++i) {
            const QString url =
                QStringLiteral("http://h/media/%1-%2.wav").arg(i).arg(QString::fromLatin1(padding));
            // Both the raw listener and keen sit within the sender's 5000 m on ALL.
            QCOMPARE(server->announce(senderId, report, ChatServer::Media::Voice, url), 2);
            if (i % 100 == 0)
                QCoreApplication::processEvents(); // the server writes some of what waits
        }
        QByteArray all;
        auto gotLines = [&] {
            QList<QByteArray> got;
            for (const QByteArray& l : all.split('\n')) {
                if (l.startsWith("GOT: "))
                    got << l.mid(int(qstrlen("GOT: http://h/media/"))).split('-').first();
            }
            return got;
        };
        const bool complete = QTest::qWaitFor(
            [&] {
                char buf[65536];
                ssize_t n;
                // MSG_DONTWAIT drains whatever has arrived without blocking the event loop that
                // lets the server write. The loop stops on 0 or on -1 when nothing is waiting.
                while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                    all.append(buf, n);
                // Counts "GOT: " anywhere in the bytes, so a line still partly unread already
                // counts.
                return all.count("GOT: ") >= kCount;
            },
            20000);
        ::close(fd);
        QVERIFY(complete);
        const QList<QByteArray> got = gotLines();
        QCOMPARE(got.size(), kCount);
        for (int i = 0; i < kCount; ++i)
            QCOMPARE(got[i], QByteArray::number(i));
        auto keenGot = [&] {
            const QList<QByteArray> lines = keen.lines();
            return std::count_if(lines.begin(), lines.end(),
                                 [](const QByteArray& l) { return l.startsWith("GOT: "); });
        };
        // keen reads all along and must also get every one of the lines.
        QTRY_COMPARE_WITH_TIMEOUT(keenGot(), kCount, 10000);
    }

    void badInputIsDroppedOrCutOff_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cutOff");
        // Garbage and an out-of-range latitude are dropped with the connection kept. 5000 bytes
        // with no newline, and 200 INFO lines in one write (beyond the burst of 100), get the
        // client cut off.
        QTest::newRow("garbage lines")
            << QByteArray("hello\nINFO: x,y\nINFO: 1,2,3\nHELO: \n\n\x01\x02\n") << false;
        QTest::newRow("latitude out of range")
            << QByteArray("INFO: 91.0,0.0,30,MP3,ALL,1,0\n") << false;
        QTest::newRow("over-long line") << QByteArray(5000, 'x') << true;
        QByteArray flood;
        for (int i = 0; i < 200; ++i)
            flood += "INFO: 1.0,1.0,30,MP3,ALL,1,0\n";
        QTest::newRow("flood") << flood << true;
    }
    void badInputIsDroppedOrCutOff()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cutOff);
        RawClient bad, good;
        joinAs(good, kStockholm, 30, "ALL");
        QVERIFY(bad.connectTo(server->port()));
        bad.say("HELO: iPhone,10,en,DEV,MP3");
        QVERIFY(!bad.waitFor("HELO: ").isEmpty());
        bad.socket.write(bytes);
        bad.socket.flush();
        if (cutOff) {
            QVERIFY(bad.isCutOff());
            // Only good remains counted.
            QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 5000);
        } else {
            QTest::qWait(200);
            QCOMPARE(bad.socket.state(), QAbstractSocket::ConnectedState);
        }
        // The server goes on serving the others.
        good.say(info(kStockholm, 40, "ALL"));
        RawClient late;
        // A newcomer still receives a HELO reply with an id.
        QVERIFY(!joinAs(late, kStockholm, 30, "ALL").isEmpty());
    }

    void broadcastReachesEveryone()
    {
        RawClient a, b;
        joinAs(a, kStockholm, 30, "ALL");
        // b has sent no HELO, yet clientCount() counts it and broadcast() reaches it, hence 2.
        QVERIFY(b.connectTo(server->port())); // not even announced yet
        QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 2, 5000);
        QCOMPARE(server->broadcast(QStringLiteral("MSG: Maintenance at noon")), 2);
        QCOMPARE(a.waitFor("MSG: "), QByteArray("MSG: Maintenance at noon"));
        QCOMPARE(b.waitFor("MSG: "), QByteArray("MSG: Maintenance at noon"));
    }

    void aLoginWithManyFriendsIsNoFlood()
    {
        ChatServer::Config config;
        config.serviceUrl = QStringLiteral("http://127.0.0.1:8080/QuindleWS/Service1.asmx");
        ChatServer roomy(config);
        QVERIFY(roomy.listen(QHostAddress::LocalHost, 0));
        RawClient client;
        QVERIFY(client.connectTo(roomy.port()));
        client.say("HELO: iPhone,10,en,DEV,MP3");
        QVERIFY(!client.waitFor("HELO: ").isEmpty());
        // One write of FBID plus 3000 FBFR lines under the default config must not be taken for a
        // flood, and STAT must still come back.
        QByteArray login = "FBID: 1000\n";
        for (int i = 0; i < 3000; ++i)
            login += "FBFR: " + QByteArray::number(100000 + i) + '\n';
        client.socket.write(login);
        client.say(info(kStockholm, 30, "FACEBOOK"));
        QVERIFY(!client.waitFor("STAT: ").isEmpty());
        QTest::qWait(200);
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    }
};

QTEST_GUILESS_MAIN(TestChatServer)
#include "tst_chatserver.moc"
