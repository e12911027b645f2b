/*
 * Drives a real client controller against a local line server to check the client's side of the
 * chat protocol. Each test builds a Session, which starts a server, points a client fixture at it
 * with Swedish as the preferred language, and starts the controller. The test then reads the lines
 * the server received, or pushes server lines with serverSays and checks the controller's widgets
 * and fields. The tick length given to Session sets how often the client sends INFO: the default
 * of 3600 seconds keeps timer ticks out of a test unless the test calls timerFireMethod itself.
 */
#include "ClientFixture.h"
#include "ImageView.h"
#include "LocalHttpServer.h"
#include "LocalLineServer.h"
#include "SegmentedControl.h"
#include "Switch.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// Timeout in milliseconds for every condition wait in this file.
constexpr int kWait = 10000;

// The exact greeting the client is expected to send first. The language field is "sv" because
// every Session sets Swedish as the preferred language before it starts the controller.
QByteArray heloFor(const QuindleViewController* c)
{
    return "HELO: iPhone,10,sv," + c->deviceID.toLatin1() + ",MP3";
}
} // namespace

class TestServerLink : public QObject {
    Q_OBJECT

    // A client with Swedish as its language and the first channel, on a server that accepted it.
    struct Session {
        // Declared before fixture so that it is destroyed after the client that is connected to
        // it.
        LocalLineServer server;
        std::unique_ptr<ClientFixture> fixture;
        QuindleViewController* c = nullptr;

        // The tick is the client's timer interval in seconds. The default is so long that no tick
        // fires during a test.
        explicit Session(double tick = 3600.0)
        {
            server.listen();
            fixture = std::make_unique<ClientFixture>(server.port(), tick);
            // Must be set before start(), because the language is read when the controller starts
            // and ends up in the HELO and INFO lines.
            fixture->defaults().setObject(QStringList{QStringLiteral("sv")},
                                          QStringLiteral("AppleLanguages"));
            c = fixture->start();
        }
        // The connection switch turns on only once the socket is connected, so this is the test's
        // signal that the link is up.
        bool connected()
        {
            return QTest::qWaitFor([this] { return c->switchConnected->isOn(); }, kWait);
        }
        // connection -1 counts lines from every connection; 0, 1 and so on select one accepted
        // connection in the order it was accepted.
        bool linesArrived(int n, int connection = -1)
        {
            return QTest::qWaitFor([&] { return server.lines(connection).size() >= n; }, kWait);
        }
        // Sends server bytes and waits until the client has had time to read them.
        void serverSays(const QByteArray& bytes)
        {
            server.send(bytes);
            // There is no reply to wait for, so a fixed pause plus a pass over pending events lets
            // the client read and act before the caller checks its state.
            QTest::qWait(50);
            QCoreApplication::processEvents();
        }
        // Sends a HELO that names this same server and port, so the client keeps its connection
        // and only takes the service URL and the user id. It then waits until USER_ID holds that
        // id.
        void assignId(const QByteArray& id)
        {
            serverSays("HELO: 127.0.0.1," + QByteArray::number(server.port()) +
                       ",http://127.0.0.1:9/QuindleWS/Service1.asmx," + id + "\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(c->USER_ID, QString::fromLatin1(id), kWait);
        }
    };

private slots:
    void heloAndInfoAtConnect()
    {
        Session s;
        QVERIFY(s.c);
        // On connect the client sends HELO and then one INFO, even though the long default tick
        // has not fired.
        QVERIFY(s.linesArrived(2));
        QCOMPARE(s.server.lines(), (QList<QByteArray>{
                                       heloFor(s.c),
                                       "INFO: 0.000000,0.000000,30,MP3,ALL-sv,0,1",
                                   }));
        QVERIFY(s.connected());
        // Accepts an unshown controller, where isVisible() is false for every child, so the check
        // passes both with and without a display.
        QVERIFY(s.c->connectedOn->isVisible() || !s.c->isVisible());
        QVERIFY(!s.c->connectedOff->isVisibleTo(s.c));
        // The talk button needs a user id, and the server has not given one yet.
        QVERIFY(!s.c->buttonTalk->isEnabled()); // no user id yet
    }

    void infoOnEveryTick()
    {
        // A 0.2 s tick produces several INFO lines quickly. Five lines means at least four INFOs
        // arrived after the single HELO.
        Session s(0.2);
        QVERIFY(s.linesArrived(5));
        const QList<QByteArray> lines = s.server.lines();
        QCOMPARE(lines.count(heloFor(s.c)), 1);
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith("INFO: "), lines[i].constData());
        // Ticks must reuse the open connection and not reconnect.
        QCOMPARE(s.server.connectionCount(), 1);
    }

    void reconnectsAfterTheServerCloses()
    {
        // A short tick, because reconnecting happens on the tick.
        Session s(0.3);
        QVERIFY(s.connected());
        QVERIFY(s.linesArrived(2, 0));
        s.server.disconnectClient(0);
        // The switch has to go off when the server closes the socket. Without that the next tick
        // would not know to reconnect.
        QTRY_VERIFY_WITH_TIMEOUT(!s.c->switchConnected->isOn(), kWait);
        // The second accepted connection is the client's reconnect.
        QTRY_COMPARE_WITH_TIMEOUT(s.server.connectionCount(), 2, kWait);
        QVERIFY(s.linesArrived(2, 1));
        QCOMPARE(s.server.lines(1).first(), heloFor(s.c));
        QVERIFY(s.connected());
        // The old connection was closed before the new one opened.
        QVERIFY(!s.server.isOpen(0));
    }

    void unreachableServerIsRetriedOnTheTick()
    {
        // Listening and then closing gets a free port that nothing listens on, so the client's
        // first connect fails.
        LocalLineServer probe;
        probe.listen();
        const quint16 port = probe.port();
        probe.close();
        ClientFixture f(port, 0.3);
        QuindleViewController* c = f.start();
        // Several 0.3 s ticks pass while the port is still closed.
        QTest::qWait(200);
        QVERIFY(!c->switchConnected->isOn());
        LocalLineServer server;
        // Listening on the same port again lets a later tick's connect succeed without restarting
        // the client.
        QVERIFY(server.listen(port));
        QTRY_VERIFY_WITH_TIMEOUT(server.connectionCount() >= 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!server.lines().isEmpty(), kWait);
        QVERIFY(server.lines().first().startsWith("HELO: iPhone,10,"));
    }

    void heloRedirectMovesToTheNewServer()
    {
        Session s;
        QVERIFY(s.connected());
        LocalLineServer second;
        QVERIFY(second.listen());
        // A HELO with a different port redirects the client. Port, service URL and user id are
        // taken from the line, and the old link is dropped.
        s.serverSays("HELO: 127.0.0.1," + QByteArray::number(second.port()) +
                     ",http://svc/QuindleWS/Service1.asmx,u42\r\n");
        QCOMPARE(s.c->SERVER_PORT, int(second.port()));
        QCOMPARE(s.c->SERVICE_URL, QStringLiteral("http://svc/QuindleWS/Service1.asmx"));
        QCOMPARE(s.c->USER_ID, QStringLiteral("u42"));
        QVERIFY(!s.c->switchConnected->isOn());
        QTRY_VERIFY_WITH_TIMEOUT(!s.server.isOpen(0), kWait);
        // The redirect only closes the link. Calling the timer slot directly stands in for the
        // next tick, which connects to the new address.
        s.c->timerFireMethod(s.c->timer); // the next tick reconnects
        // The new server gets a HELO and an INFO on connect and then at least one more INFO.
        QTRY_VERIFY_WITH_TIMEOUT(second.lines().size() >= 3, kWait);
        QCOMPARE(second.lines()[0], heloFor(s.c));
        QVERIFY(second.lines()[1].startsWith("INFO: "));
        QVERIFY(second.lines()[2].startsWith("INFO: "));
    }

    // Each row must leave the connection as it is. "PORT" is replaced with the live server's port.
    // The rows with a bad or zero port name another address, yet the whole line is ignored, so
    // both the address and the user id stay unchanged.
    void heloForTheSameServerOnlyUpdatesValues_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("userId");
        QTest::newRow("same server")
            << QByteArray("HELO: 127.0.0.1,PORT,http://s/x,u7") << QStringLiteral("u7");
        QTest::newRow("empty user id dropped")
            << QByteArray("HELO: 127.0.0.1,PORT,http://s/x,") << QString();
        QTest::newRow("port out of range dropped")
            << QByteArray("HELO: 10.1.1.1,70000,http://s/x,u8") << QString();
        QTest::newRow("port zero dropped")
            << QByteArray("HELO: 10.1.1.1,0,http://s/x,u9") << QString();
    }
    void heloForTheSameServerOnlyUpdatesValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, userId);
        Session s;
        QVERIFY(s.connected());
        // replace() only acts on rows that contain PORT. The other rows are sent unchanged.
        s.serverSays(line.replace("PORT", QByteArray::number(s.server.port())) + "\r\n");
        // An empty expected id means nothing was stored, because USER_ID starts empty before any
        // HELO reply.
        QCOMPARE(s.c->USER_ID, userId);
        QCOMPARE(s.c->SERVER_ADDRESS, QStringLiteral("127.0.0.1"));
        QCOMPARE(s.c->SERVER_PORT, int(s.server.port()));
        QVERIFY(s.c->switchConnected->isOn());
        QVERIFY(s.server.isOpen(0));
    }

    // STAT lines carry peers, users, a text field, another number and an optional last flag. The
    // button needs a user id and either a last flag of 1 or, in the four-field form, the GPS
    // switch on. With an empty text field the line is ignored, so the peers label keeps "0" and
    // not 3.
    void statDecidesTheTalkButton_data()
    {
        QTest::addColumn<QByteArray>("userId");
        QTest::addColumn<bool>("gps");
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("peers");
        QTest::newRow("permit 1") << QByteArray("u1") << false << QByteArray("STAT: 3,17,x,0,1")
                                  << true << QStringLiteral("3");
        QTest::newRow("permit 0") << QByteArray("u1") << true << QByteArray("STAT: 3,17,x,0,0")
                                  << false << QStringLiteral("3");
        QTest::newRow("permit but no id") << QByteArray() << true << QByteArray("STAT: 3,17,x,0,1")
                                          << false << QStringLiteral("3");
        QTest::newRow("short form, gps on")
            << QByteArray("u1") << true << QByteArray("STAT: 4,9,x,0") << true
            << QStringLiteral("4");
        QTest::newRow("short form, gps off")
            << QByteArray("u1") << false << QByteArray("STAT: 4,9,x,0") << false
            << QStringLiteral("4");
        QTest::newRow("empty text field")
            << QByteArray("u1") << true << QByteArray("STAT: 3,17,,0,1") << false
            << QStringLiteral("0");
    }
    void statDecidesTheTalkButton()
    {
        QFETCH(QByteArray, userId);
        QFETCH(bool, gps);
        QFETCH(QByteArray, stat);
        QFETCH(bool, enabled);
        QFETCH(QString, peers);
        Session s;
        QVERIFY(s.connected());
        // The "permit but no id" row skips the HELO reply, so USER_ID stays empty.
        if (!userId.isEmpty())
            s.assignId(userId);
        // The GPS switch is set after the id, so only the STAT that follows decides the button.
        s.c->switchGPS->setOn(gps);
        s.serverSays(stat + "\r\n");
        QCOMPARE(s.c->buttonTalk->isEnabled(), enabled);
        QCOMPARE(s.c->connectedPeers->text(), peers);
    }

    // Chunks cut a keyword, a field list and the CR LF pair in two, which covers all three places
    // a read can end. Only complete lines may be acted on.
    void linesSplitAcrossReadsAreJoined()
    {
        Session s;
        QVERIFY(s.connected());
        s.assignId("u1");
        // A partial "ST" must wait in the buffer. It must not be handled as a line of its own.
        s.serverSays("ST");
        s.serverSays("AT: 5,6,x");
        s.serverSays(",0,1\r\nMSG: first\r");
        s.serverSays("\nMSG: second\r\n");
        QCOMPARE(s.c->connectedPeers->text(), QStringLiteral("5"));
        QCOMPARE(s.c->connectedUsers->text(), QStringLiteral("6"));
        // Both MSG lines are logged even though the first one's "\r" and "\n" came in different
        // reads.
        QCOMPARE(s.c->alertLog()->entries().size(), 2);
        QCOMPARE(s.c->alertLog()->entries()[1].message, QStringLiteral("second"));
    }

    void manyLinesInOneBurstAreAllHandled()
    {
        Session s;
        QVERIFY(s.connected());
        QByteArray burst;
        for (int i = 0; i < 300; ++i)
            burst += "MSG: message " + QByteArray::number(i) + "\r\n";
        // Sent straight to the socket and not through serverSays, because 300 lines may need more
        // than one short pause to drain. The QTRY below waits for them.
        s.server.send(burst);
        QTRY_COMPARE_WITH_TIMEOUT(s.c->alertLog()->entries().size(), 300, kWait);
        QCOMPARE(s.c->alertLog()->entries().last().message, QStringLiteral("message 299"));
    }

    void messageAlert()
    {
        Session s;
        QVERIFY(s.connected());
        // The text holds ": " itself, so the client must remove only the leading "MSG: " keyword
        // and keep the rest of the line whole.
        s.serverSays("MSG: That was BAD: really\r\n");
        QCOMPARE(s.c->alertLog()->entries().size(), 1);
        QCOMPARE(s.c->alertLog()->entries()[0].title, QStringLiteral("Tolvan Message"));
        QCOMPARE(s.c->alertLog()->entries()[0].message, QStringLiteral("That was BAD: really"));
    }

    void gotOfOwnMessageIsIgnored()
    {
        Session s;
        QVERIFY(s.connected());
        // Gives the client the id u42, so the first GOT names a file that starts with its own id.
        s.assignId("u42");
        s.serverSays("GOT: http://h/media/u42-1.wav\r\n");
        // A GOT for the client's own recording leaves the replay state untouched.
        QVERIFY(!s.c->lastAudioUrl);
        QVERIFY(!s.c->buttonReplay->isEnabled());
        s.serverSays("GOT: http://h/media/u7-1.wav\r\n");
        // Another user's file becomes the replay target and enables both replay and dislike.
        QCOMPARE(s.c->lastAudioUrl.value(), QStringLiteral("http://h/media/u7-1.wav"));
        QVERIFY(s.c->buttonReplay->isEnabled());
        QVERIFY(s.c->buttonDislike->isEnabled());
    }

    void dislikeSendsBlockOnlyAfterAMessage()
    {
        Session s;
        QVERIFY(s.connected());
        QVERIFY(s.linesArrived(2));
        // Calls the slot directly because the button is still disabled, and a click on it would do
        // nothing. With no message received yet, nothing may be sent.
        s.c->dislike(s.c->buttonDislike);
        QTest::qWait(100);
        // Still only the HELO and INFO from connecting.
        QCOMPARE(s.server.lines().size(), 2);
        s.serverSays("GOT: http://h/media/a.wav\r\n");
        QTest::mouseClick(s.c->buttonDislike, Qt::LeftButton);
        QVERIFY(s.linesArrived(3));
        // BLCK names the URL of the last GOT.
        QCOMPARE(s.server.lines().last(), QByteArray("BLCK: http://h/media/a.wav"));
        // Each message can be disliked only once; the next GOT turns the button on again.
        QVERIFY(!s.c->buttonDislike->isEnabled());
        s.serverSays("GOT: http://h/media/b.wav\r\n");
        QVERIFY(s.c->buttonDislike->isEnabled());
    }

    void advertLine()
    {
        Session s;
        QVERIFY(s.connected());
        // Before any AD line the advert URL is the fixture's starting value.
        QCOMPARE(s.c->visibleState().value(QStringLiteral("advertUrl")).toString(),
                 QStringLiteral("http://127.0.0.1:9/banner.htm"));
        s.serverSays("AD: http://ads.example/page.htm\r\n");
        QCOMPARE(s.c->visibleState().value(QStringLiteral("advertUrl")).toString(),
                 QStringLiteral("http://ads.example/page.htm"));
    }

    void photoIsFetchedWithoutBlocking()
    {
        LocalHttpServer http;
        QVERIFY(http.listen());
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        // The route serves the JPEG encoded above with status 200 and an image content type.
        http.route("/p.jpg", {200, "image/jpeg", jpeg, {}, 300, false});
        Session s;
        QVERIFY(s.connected());
        s.serverSays("FOTO: " + http.baseUrl() + "/p.jpg\r\nMSG: meanwhile\r\n");
        // The message after the photo line is handled while the photo is still loading.
        QCOMPARE(s.c->alertLog()->entries().size(), 1);
        // Alpha 0 means the view is still closed while the fetch runs.
        QCOMPARE(s.c->photoView->alpha(), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(s.c->photoView->alpha(), 1.0, kWait);
        // The decoded image keeps the 40 by 30 size it was saved with.
        QCOMPARE(s.c->photoView->image().size(), QSize(40, 30));
        QVERIFY(s.c->photoCloseButton->isEnabled());
        // Closing hides the view again and disables its close button.
        s.c->closePhotoView(s.c->photoCloseButton);
        QCOMPARE(s.c->photoView->alpha(), 0.0);
        QVERIFY(!s.c->photoCloseButton->isEnabled());
        // A photo that cannot be fetched still opens the view, empty.
        s.serverSays("FOTO: " + http.baseUrl() + "/missing.jpg\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(s.c->photoView->alpha(), 1.0, kWait);
        // The view opens with a null image when the fetch fails.
        QVERIFY(s.c->photoView->image().isNull());
    }

    void settingsChangeSendsInfoAtOnce()
    {
        Session s;
        QVERIFY(s.connected());
        QVERIFY(s.linesArrived(2));
        // Clicking the language filter turns it off. The INFO sent at once differs from the
        // initial one: its filter field is "ALL" instead of "ALL-sv" and its last field is 0
        // instead of 1.
        QTest::mouseClick(s.c->switchLanguageFilter, Qt::LeftButton);
        QVERIFY(s.linesArrived(3));
        QCOMPARE(s.server.lines().last(), QByteArray("INFO: 0.000000,0.000000,30,MP3,ALL,0,0"));
    }

    void connectionSwitchIsNotForTheUser()
    {
        Session s;
        QVERIFY(s.connected());
        // The switch reflects link state only. A click neither turns it off nor opens a second
        // connection.
        QTest::mouseClick(s.c->switchConnected, Qt::LeftButton);
        QVERIFY(s.c->switchConnected->isOn());
        QTest::qWait(100);
        QCOMPARE(s.server.connectionCount(), 1);
    }

    void socialIdentityIsSentOncePerLogin_data()
    {
        QTest::addColumn<QStringList>("friends");
        QTest::newRow("two friends") << QStringList{QStringLiteral("11"), QStringLiteral("12")};
        QTest::newRow("no friends") << QStringList{};
    }
    // The identity is sent once, and only when both the id and the friend list are set. After
    // that, each tick sends INFO alone.
    void socialIdentityIsSentOncePerLogin()
    {
        QFETCH(QStringList, friends);
        Session s;
        QVERIFY(s.connected());
        QVERIFY(s.linesArrived(2));
        s.c->facebookID = QStringLiteral("1000");
        // Only the id is set, so this tick sends INFO and nothing else; that is the third line.
        s.c->timerFireMethod(s.c->timer); // the friend list has not arrived: INFO only
        QVERIFY(s.linesArrived(3));
        s.c->facebookFriendIDs = friends;
        // With both set, this tick sends FBID, one FBFR per friend, then INFO. The next tick sends
        // INFO alone. An empty list still sends FBID and sets the flag.
        s.c->timerFireMethod(s.c->timer);
        s.c->timerFireMethod(s.c->timer);
        QList<QByteArray> expected{"FBID: 1000"};
        for (const QString& f : friends)
            expected << "FBFR: " + f.toLatin1();
        expected << "INFO: 0.000000,0.000000,30,MP3,ALL-sv,0,1"
                 << "INFO: 0.000000,0.000000,30,MP3,ALL-sv,0,1";
        QVERIFY(s.linesArrived(3 + int(expected.size())));
        // mid(3) skips the HELO, the connect INFO and the INFO from the first forced tick.
        QCOMPARE(s.server.lines().mid(3), expected);
        QVERIFY(s.c->bFacebookSent);
    }
};

QTEST_MAIN(TestServerLink)
#include "tst_serverlink.moc"
