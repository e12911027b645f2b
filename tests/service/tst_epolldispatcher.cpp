/*
 * Runs Qt's test machinery on EpollEventDispatcher, installed in main() before the application
 * exists, so every timer, posted event, deferred delete and socket notification in these tests
 * goes through it. The tests cover single-shot timers firing by deadline, a repeating timer
 * stopping itself, a zero-interval timer, remainingTime() and restart, queued calls from this
 * thread and another, deleteLater, an 8 MB transfer that must wait for buffer room, and a
 * ChatServer session with an announce and an abrupt disconnect.
 */
#include "ChatServer.h"
#include "EpollEventDispatcher.h"
#include "RawClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

// The service's own event loop carries everything the service uses: timers of every kind,
// posted and cross-thread events, deferred deletion, sockets in both directions.
class TestEpollDispatcher : public QObject {
    Q_OBJECT
private slots:
    void runsOnTheEpollLoop()
    {
        // The cast succeeds only if main() installed this dispatcher for the main thread.
        QVERIFY(dynamic_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance()));
    }

    void timersFireInOrderAndStop()
    {
        QList<int> order;
        // Registered out of order; they must fire by deadline: 0, 10, 30.
        QTimer::singleShot(30, this, [&] { order << 30; });
        QTimer::singleShot(10, this, [&] { order << 10; });
        QTimer::singleShot(0, this, [&] { order << 0; });
        int ticks = 0;
        QTimer repeating;
        repeating.setInterval(5);
        connect(&repeating, &QTimer::timeout, this, [&] {
            // The timer stops itself on the fourth tick. The 50 ms wait below checks that no fifth
            // tick follows.
            if (++ticks == 4)
                repeating.stop();
        });
        repeating.start();
        QTimer zero; // a zero-interval timer runs once per turn and lets the loop go on
        int zeroTicks = 0;
        connect(&zero, &QTimer::timeout, this, [&] { ++zeroTicks; });
        zero.start(0);
        QTRY_COMPARE_WITH_TIMEOUT(order, (QList<int>{0, 10, 30}), 5000);
        zero.stop();
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 4, 5000);
        QTest::qWait(50);
        QCOMPARE(ticks, 4);
        QVERIFY(zeroTicks > 1);
        QVERIFY(!repeating.isActive());
    }

    void remainingTimeAndRestart()
    {
        QTimer t;
        t.setSingleShot(true);
        t.start(10000);
        QVERIFY(t.remainingTime() > 9000 && t.remainingTime() <= 10000);
        int fired = 0;
        connect(&t, &QTimer::timeout, this, [&] { ++fired; });
        // Starting again replaces the 10 s deadline with 10 ms. Once the single shot has fired,
        // remainingTime() is -1.
        t.start(10);
        QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 5000);
        QCOMPARE(t.remainingTime(), -1);
    }

    void postedEventsFromThisAndOtherThreads()
    {
        int here = 0;
        QMetaObject::invokeMethod(
            this, [&] { ++here; }, Qt::QueuedConnection);
        std::atomic<int> there{0};
        // A hundred queued calls posted from another thread must wake this thread's loop and all
        // run.
        QThread* thread = QThread::create([this, &there] {
            for (int i = 0; i < 100; ++i)
                QMetaObject::invokeMethod(
                    this, [&there] { ++there; }, Qt::QueuedConnection);
        });
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(here, 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(there.load(), 100, 5000);
        thread->wait();
        delete thread;

        // deleteLater is carried out by the loop, and the QPointer turns null once it is.
        QPointer<QObject> doomed = new QObject;
        doomed->deleteLater();
        QTRY_VERIFY_WITH_TIMEOUT(doomed.isNull(), 5000);
    }

    void socketsBothWays()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 5000);
        QTcpSocket* peer = server.nextPendingConnection();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 5000);
        // Far more than a socket buffer: the writer has to wait for room, more than once.
        const QByteArray big(8 * 1024 * 1024, 'q');
        client.write(big);
        QByteArray got;
        connect(peer, &QTcpSocket::readyRead, this, [&] { got += peer->readAll(); });
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), big.size(), 20000);
        QCOMPARE(got, big);
        client.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 5000);
    }

    void chatServerOnIt()
    {
        ChatServer::Config config;
        // Only handed to the server's config; this test never uploads.
        config.serviceUrl = QStringLiteral("http://127.0.0.1:9/QuindleWS/Service1.asmx");
        ChatServer server(config);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RawClient a, b;
        QVERIFY(a.connectTo(server.port()));
        QVERIFY(b.connectTo(server.port()));
        for (RawClient* c : {&a, &b}) {
            c->say("HELO: iPhone,10,en,DEV,MP3");
            c->say("INFO: 59.329300,18.068600,5000,MP3,ALL,1,0");
        }
        // Both report the same point with 5000 m on ALL, so each reaches one peer out of two
        // users.
        QTRY_COMPARE_WITH_TIMEOUT(a.latest("STAT: "), QByteArray("STAT: 1,2,ok,0,1"), 5000);
        const QString aId = QString::fromLatin1(a.waitFor("HELO: ").split(',').value(3));
        QCOMPARE(server.announce(aId, {59.3293, 18.0686, 5000, QStringLiteral("ALL")},
                                 ChatServer::Media::Voice, QStringLiteral("http://h/m.wav")),
                 1);
        QCOMPARE(b.waitFor("GOT: "), QByteArray("GOT: http://h/m.wav"));
        // abort() closes at once, and the server must notice through its socket notification and
        // drop to one client.
        b.socket.abort();
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 1, 5000);
    }
};

int main(int argc, char* argv[])
{
    // Set before QCoreApplication is built, so the main thread's loop runs on it from the start.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    TestEpollDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolldispatcher.moc"
