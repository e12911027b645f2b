#include "ChatServer.h"
#include "ClientFixture.h"
#include "WebService.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

// Two real clients with their own profiles and positions against the reference service: each
// sees the other as a peer only when the other is on his channel and inside his range.
class TestPeerCounts : public QObject {
    Q_OBJECT
private slots:
    void peersFollowChannelAndRange()
    {
        ChatServer::Config config;
        config.serviceUrl = QStringLiteral("http://127.0.0.1:9/QuindleWS/Service1.asmx");
        ChatServer chat(config);
        QVERIFY(chat.listen(QHostAddress::LocalHost, 0));

        ClientFixture stockholm(chat.port(), 0.2);
        stockholm.options.positionText = QStringLiteral("59.3293,18.0686");
        ClientFixture uppsala(chat.port(), 0.2); // about 64 km north
        uppsala.options.positionText = QStringLiteral("59.8586,17.6389");
        QuindleViewController* a = stockholm.start();
        QuindleViewController* b = uppsala.start();
        QVERIFY(a && b);
        const int wait = 15000;

        // Both at 30 m: nobody hears anybody.
        QTRY_COMPARE_WITH_TIMEOUT(a->connectedUsers->text(), QStringLiteral("2"), wait);
        QTRY_COMPARE_WITH_TIMEOUT(a->connectedPeers->text(), QStringLiteral("0"), wait);
        QString error;
        // Stockholm reaches 300 km: Uppsala is his peer, not the other way round.
        a->runCommand({QStringLiteral("range"), QStringLiteral("51")}, &error);
        QVERIFY(error.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(a->connectedPeers->text(), QStringLiteral("1"), wait);
        QCOMPARE(b->connectedPeers->text(), QStringLiteral("0"));
        // Another channel: no peers.
        b->runCommand({QStringLiteral("channel"), QStringLiteral("2")}, &error);
        QTRY_COMPARE_WITH_TIMEOUT(a->connectedPeers->text(), QStringLiteral("0"), wait);
        b->runCommand({QStringLiteral("channel"), QStringLiteral("0")}, &error);
        b->runCommand({QStringLiteral("range"), QStringLiteral("100")}, &error);
        QTRY_COMPARE_WITH_TIMEOUT(a->connectedPeers->text(), QStringLiteral("1"), wait);
        QTRY_COMPARE_WITH_TIMEOUT(b->connectedPeers->text(), QStringLiteral("1"), wait);
        QVERIFY(a->buttonTalk->isEnabled());
    }
};

QTEST_MAIN(TestPeerCounts)
#include "tst_peercounts.moc"
