// quindle-service under attack from loopback: descriptor exhaustion, connection floods, slow and
// oversized HTTP requests, empty uploads, and uploads meant to push other people's messages out.
#include "Base64.h"
#include "HostileSupport.h"
#include "SoapEnvelope.h"

#include <QTest>

using namespace hostile;

namespace {
// kElsewhere joins with the filter nobody-here; uploads sent with that same filter are the ones no
// listener hears in unheardUploadsCannotPushOutAHeardMessage. kHere peers hear each other's ALL
// uploads.
const QByteArray kHere = "INFO: 59.329300,18.068600,1000,MP3,ALL,1,0";
const QByteArray kElsewhere = "INFO: 59.329300,18.068600,0,MP3,nobody-here,1,0";

// Posts one voice upload as user; returns the whole HTTP answer.
QByteArray upload(const Service& service, const QByteArray& user, const QByteArray& media,
                  const QString& filter = QStringLiteral("ALL"))
{
    // The coordinates repeat those of kHere and kElsewhere.
    SoapEnvelope::Values values;
    values.serviceUrl = service.baseUrl() + QStringLiteral("/QuindleWS/Service1.asmx");
    values.username = QString::fromLatin1(user);
    values.latitude = 59.3293;
    values.longitude = 18.0686;
    values.filter = filter;
    // The body is made UTF-8 before its size is taken, so Content-Length counts bytes rather than
    // UTF-16 characters.
    const QByteArray body = SoapEnvelope::upload(values, Base64::encode(media)).toUtf8();
    auto socket = connectFrom("127.0.0.1", service.http);
    // An empty answer fails every startsWith check in the callers, so a failed connection shows up
    // as a failed test.
    if (!socket)
        return {};
    // The 20 s wait leaves room for bodies of several hundred kilobytes once Base64 has grown them
    // by a third.
    return exchange(*socket,
                    "POST /QuindleWS/Service1.asmx HTTP/1.0\r\nContent-Type: application/soap+xml; "
                    "charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body,
                    20000);
}

// The result is exactly bytes long, "RIFF" plus bytes - 4 fill characters; wave(1000, 'w') is 1000
// bytes. It is meant for bytes of at least 4.
QByteArray wave(int bytes, char fill)
{
    return QByteArray("RIFF") + QByteArray(bytes - 4, fill);
}
} // namespace

class TestHostileService : public QObject {
    Q_OBJECT
private slots:
    // Passes once the flood has ended and a fresh HTTP GET and a full chat join both succeed
    // again.
    void runningOutOfDescriptorsDoesNotDeafenAListener()
    {
#if defined(__SANITIZE_ADDRESS__)
        // With no descriptor left, the sanitizers' own checks find none for themselves and
        // report valid objects as invalid; the plain build runs this case.
        QSKIP("descriptor exhaustion is not observable under the sanitizers");
#endif
        // Limits high enough that the flood exhausts the descriptors instead of meeting a bound.
        Service service;
        // The last argument caps the child's open descriptors at 64 through setrlimit in
        // Service::start, so 100 connections are certain to run it out.
        QVERIFY(service.start({QStringLiteral("--max-connections"), QStringLiteral("10000"),
                               QStringLiteral("--max-per-address"), QStringLiteral("10000")},
                              64));
        // Connections that fail within 2 s are skipped, so the flood may hold fewer than 100
        // sockets.
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 100; ++i) {
            if (auto s = connectFrom("127.0.0.1", service.chat, 2000))
                flood.push_back(std::move(s));
        }
        // While the descriptors are gone, someone knocks at the other port: accepting fails.
        QTcpSocket knock;
        // The knock lands while no descriptor is free, and the 500 ms wait lets the service's
        // failed accept happen during exhaustion.
        knock.connectToHost(QHostAddress::LocalHost, service.http);
        QTest::qWait(500);
        // Destroying the sockets closes them, which hands the descriptors back to the service.
        flood.clear();
        knock.abort();
        // The flood is over: both ports take connections again.
        QVERIFY(
            QTest::qWaitFor([&] { return httpGet(service.http, "/banner.htm") == 200; }, 15000));
        // The chat port must accept a whole HELO and INFO exchange, not only a TCP connection.
        ChatPeer peer;
        QVERIFY(peer.join(service.chat, kHere));
    }

    // The same test body runs once against the chat port and once against the HTTP port.
    void oneAddressCannotTakeEveryConnection_data()
    {
        QTest::addColumn<bool>("http");
        QTest::newRow("chat") << false;
        QTest::newRow("http") << true;
    }
    void oneAddressCannotTakeEveryConnection()
    {
        QFETCH(bool, http);
        Service service;
        QVERIFY(service.start({QStringLiteral("--max-per-address"), QStringLiteral("8")}));
        const quint16 port = http ? service.http : service.chat;
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        // The TCP handshake can complete before the service sees a connection, so up to 30 sockets
        // may start out connected, and the hang-ups beyond the bound arrive later.
        for (int i = 0; i < 30; ++i) {
            if (auto s = connectFrom("127.0.0.1", port, 2000))
                flood.push_back(std::move(s));
        }
        // Beyond the bound the service hangs up at once.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // waitForReadyRead(1) lets each socket notice the service closing it. Exactly 8
                // must stay connected: fewer means the service refused within the bound, more
                // means the bound was ignored.
                return std::count_if(flood.begin(), flood.end(), [](const auto& s) {
                           s->waitForReadyRead(1);
                           return s->state() == QAbstractSocket::ConnectedState;
                       }) == 8;
            },
            10000));
        // Another address is served as usual.
        if (http) {
            QCOMPARE(httpGet(service.http, "/banner.htm", "127.0.0.2"), 200);
        } else {
            ChatPeer other;
            QVERIFY(other.join(service.chat, kHere, "127.0.0.2"));
        }
    }

    void silentChatConnectionsAndSlowHeadsAreCutOff()
    {
        Service service;
        QVERIFY(service.start());
        // An HTTP head that never ends, and a kept-alive connection that never asks again.
        auto slow = connectFrom("127.0.0.1", service.http);
        QVERIFY(slow);
        slow->write("GET /banner.htm HTTP/1.1\r\nHost: x\r\n");
        // After the 200 the HTTP/1.1 connection stays open, and no second request ever follows.
        auto idle = connectFrom("127.0.0.1", service.http);
        QVERIFY(idle);
        QVERIFY(exchange(*idle, "GET /banner.htm HTTP/1.1\r\nHost: x\r\n\r\n", 1000)
                    .startsWith("HTTP/1.1 200"));
        // A chat connection that never says HELO.
        auto silent = connectFrom("127.0.0.1", service.chat);
        QVERIFY(silent);
        // All three are cut off.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each pass counts how many of the three sockets are unconnected, and it stops
                // only when all three are gone; 60 s allows for the service's idle timeouts.
                int gone = 0;
                for (QTcpSocket* s : {slow.get(), idle.get(), silent.get()}) {
                    s->waitForReadyRead(1);
                    gone += s->state() == QAbstractSocket::UnconnectedState;
                }
                return gone == 3;
            },
            60000));
    }

    void oversizedRequestsAreRefusedUnread_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        // 50 << 20 is 52,428,800 bytes of header value with no end of head, answered 431.
        QTest::newRow("50 MB header")
            << QByteArray("GET /banner.htm HTTP/1.1\r\nX-Pad: " + QByteArray(50 << 20, 'a'))
            << QByteArray("431");
        // The declared length equals 50 << 20, but no body byte is sent: the refusal has to come
        // from the header alone.
        QTest::newRow("50 MB body declared")
            << QByteArray(
                   "POST /QuindleWS/Service1.asmx HTTP/1.1\r\nContent-Length: 52428800\r\n\r\n")
            << QByteArray("413");
        // A chunked body gives no length up front, so it is refused with 411 before its first
        // chunk of 0x10000000 bytes is read.
        QTest::newRow("chunked body")
            << QByteArray("POST /QuindleWS/Service1.asmx HTTP/1.1\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n10000000\r\n")
            << QByteArray("411");
    }
    void oversizedRequestsAreRefusedUnread()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        Service service;
        QVERIFY(service.start());
        // The resident size is read before the request, to measure how much the service took in.
        const qint64 before = residentKb(service.process.processId());
        auto socket = connectFrom("127.0.0.1", service.http);
        QVERIFY(socket);
        const QByteArray answer = exchange(*socket, request, 30000);
        // Only the first 200 bytes of a wrong answer are printed.
        QVERIFY2(answer.startsWith(QByteArray("HTTP/1.1 " + status)), answer.left(200).constData());
        // Nothing near the size of the request was taken in.
        QVERIFY2(residentKb(service.process.processId()) - before < 20 * 1024,
                 qPrintable(QString::number(residentKb(service.process.processId()) - before)));
        // After refusing, the service still serves ordinary requests.
        QCOMPARE(httpGet(service.http, "/banner.htm"), 200);
    }

    // Runs 200 empty uploads; each must get a 400, and none may announce a message to the
    // listener.
    void emptyUploadsAreRefused()
    {
        Service service;
        QVERIFY(service.start());
        ChatPeer sender, listener;
        QVERIFY(sender.join(service.chat, kHere));
        QVERIFY(listener.join(service.chat, kHere));
        const QByteArray user = sender.userId();
        QByteArray last;
        for (int i = 0; i < 200; ++i) {
            last = upload(service, user, QByteArray());
            QVERIFY2(last.startsWith("HTTP/1.1 400"), last.left(300).constData());
        }
        // The last refusal may cite either the empty media or a rate limit that sets in before the
        // 200th upload.
        QVERIFY(last.contains("the media is empty") || last.contains("too many uploads"));
        // Nobody heard of any of them.
        QCOMPARE(listener.waitFor("GOT: ", 500), QByteArray());
    }

    void unheardUploadsCannotPushOutAHeardMessage()
    {
        Service service;
        // With a 600,000-byte store, three 190,000-byte waves fit (570,000) and a fourth would not
        // (760,000).
        QVERIFY(service.start({QStringLiteral("--media-max-bytes"), QStringLiteral("600000")}));
        ChatPeer talker, listener;
        QVERIFY(talker.join(service.chat, kHere));
        QVERIFY(listener.join(service.chat, kHere));
        const QByteArray heard = wave(190000, 'h');
        QVERIFY(upload(service, talker.userId(), heard).startsWith("HTTP/1.1 200"));
        const QByteArray got = listener.waitFor("GOT: ");
        QVERIFY(!got.isEmpty());
        // The media path comes from the URL after the five characters of "GOT: ".
        const QByteArray path = QUrl(QString::fromLatin1(got.mid(5))).path().toLatin1();

        // Several senders nobody hears fill the store many times over.
        for (int sender = 0; sender < 4; ++sender) {
            ChatPeer attacker;
            QVERIFY(attacker.join(service.chat, kElsewhere));
            for (int i = 0; i < 3; ++i) {
                const QByteArray answer = upload(service, attacker.userId(), wave(190000, 'x'),
                                                 QStringLiteral("nobody-here"));
                QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(300).constData());
            }
        }
        QByteArray body;
        // The heard message is still served, byte for byte.
        QCOMPARE(httpGet(service.http, path, "127.0.0.1", &body), 200);
        QCOMPARE(body, heard);

        // When only heard messages are left, a newcomer waits instead of evicting them.
        QVERIFY(upload(service, talker.userId(), heard).startsWith("HTTP/1.1 200"));
        // Together with the first, three heard messages now fill 570,000 bytes, so the next one
        // cannot fit without evicting a heard one.
        QVERIFY(upload(service, talker.userId(), heard).startsWith("HTTP/1.1 200"));
        const QByteArray full = upload(service, talker.userId(), heard);
        QVERIFY2(full.contains("store full, try later"), full.left(400).constData());
        // The first heard message is still there after the refusal.
        QCOMPARE(httpGet(service.http, path), 200);
    }

    void listeningEverywhereHandsOutTheAddressReached()
    {
        Service service;
        QVERIFY(service.start({QStringLiteral("--listen"), QStringLiteral("0.0.0.0")}));
        ChatPeer talker, listener;
        QVERIFY(talker.join(service.chat, kHere));
        QVERIFY(listener.join(service.chat, kHere));
        const QByteArray helo = listener.waitFor("HELO: ");
        QVERIFY2(helo.startsWith(
                     QByteArray("HELO: 127.0.0.1," + QByteArray::number(service.chat) +
                                ",http://127.0.0.1:" + QByteArray::number(service.http) + "/")),
                 helo.constData());
        // The download URL in GOT also names the reached address and the HTTP port.
        QVERIFY(upload(service, talker.userId(), wave(1000, 'w')).startsWith("HTTP/1.1 200"));
        const QByteArray got = listener.waitFor("GOT: ");
        QVERIFY2(got.startsWith(QByteArray(
                     "GOT: http://127.0.0.1:" + QByteArray::number(service.http) + "/media/")),
                 got.constData());
    }

    void mediaTooLargeSaysSo()
    {
        Service service;
        QVERIFY(service.start());
        ChatPeer sender;
        QVERIFY(sender.join(service.chat, kHere));
        // 8 MiB plus 30,000 bytes goes to a service started with its default limits, and the
        // answer must give "too large" as the reason.
        const QByteArray answer =
            upload(service, sender.userId(), wave(8 * 1024 * 1024 + 30000, 'z'));
        QVERIFY2(answer.contains("too large"), answer.left(400).constData());
    }
};

// No window is opened, so the test runs without a display.
QTEST_GUILESS_MAIN(TestHostileService)
#include "tst_hostileservice.moc"
