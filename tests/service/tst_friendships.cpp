/*
 * Checks the friend rule for who hears whom in two ways: directly through mayHear on
 * SocialIdentity values, and end to end through a live ChatServer driven by RawClient sockets.
 * init gives each test slot a fresh server on a free loopback port, and cleanup destroys it.
 * joinAs sends the handshake, then any FBID and FBFR lines, then an INFO line built by info, and
 * returns the id from the server's HELO reply. The live tests wait for STAT replies and call
 * announce on the server to count and check deliveries.
 */
#include "ChatServer.h"
#include "Friendships.h"
#include "RawClient.h"

#include <QTest>

namespace {
const QByteArray kStockholm = "59.329300,18.068600";
const QByteArray kNearby = "59.338300,18.068600";

// For example, info(kStockholm, 30, "Facebook-en") gives "INFO:
// 59.329300,18.068600,30,MP3,Facebook-en,1,0".
QByteArray info(const QByteArray& position, int range, const QByteArray& filter)
{
    return "INFO: " + position + "," + QByteArray::number(range) + ",MP3," + filter + ",1,0";
}

// An empty id skips login. Because addFriend needs a login, such an identity also keeps no
// friends.
SocialIdentity identity(const char* id, std::initializer_list<const char*> friends = {})
{
    SocialIdentity s;
    if (*id)
        s.login(QString::fromLatin1(id));
    for (const char* f : friends)
        s.addFriend(QString::fromLatin1(f));
    return s;
}
} // namespace

// Needed so SocialIdentity can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(SocialIdentity)

// On a friends channel only friends hear each other, within the usual channel and range; on
// other channels the friend lists change nothing.
class TestFriendships : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServer> server;

    // Returns an empty id when the connection fails. It also returns an empty id when the HELO
    // reply has fewer than four comma-separated fields, since value(3) then gives a default
    // QByteArray.
    QString joinAs(RawClient& client, const QByteArray& position, const QByteArray& filter,
                   const QList<QByteArray>& social = {})
    {
        if (!client.connectTo(server->port()))
            return {};
        client.say("HELO: iPhone,10,en,DEV,MP3");
        const QByteArray helo = client.waitFor("HELO: ");
        for (const QByteArray& line : social)
            client.say(line);
        // Every user sends the range 24000000, so range limits nothing until Alice sends a new
        // INFO with 30 at the end of onlyFriendsHearAndCount.
        client.say(info(position, 24000000, filter));
        return QString::fromLatin1(helo.split(',').value(3));
    }

private slots:
    void init()
    {
        ChatServer::Config config;
        config.serviceUrl = QStringLiteral("http://127.0.0.1:8080/QuindleWS/Service1.asmx");
        server = std::make_unique<ChatServer>(config);
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    }
    void cleanup() { server.reset(); }

    void rule_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<SocialIdentity>("sender");
        QTest::addColumn<SocialIdentity>("listener");
        QTest::addColumn<bool>("hears");

        const QString fb = QStringLiteral("Facebook");
        QTest::newRow("sender lists listener")
            << fb << identity("1", {"2"}) << identity("2") << true;
        QTest::newRow("listener lists sender")
            << fb << identity("1") << identity("2", {"1"}) << true;
        QTest::newRow("strangers") << fb << identity("1", {"3"}) << identity("2", {"4"}) << false;
        QTest::newRow("listener not logged in")
            << fb << identity("1", {"2"}) << identity("") << false;
        // The listener lists an empty id, and that must not match a sender who never logged in.
        QTest::newRow("sender not logged in") << fb << identity("") << identity("2", {""}) << false;
        // The friends channel is matched without regard to letter case and may carry a suffix.
        // With no friends listed, the pair stays apart.
        QTest::newRow("any letter case, language suffix")
            << QStringLiteral("fAcEbOoK-en") << identity("1") << identity("2") << false;
        QTest::newRow("prefix only")
            << QStringLiteral("FACEBOOKxyz") << identity("1", {"2"}) << identity("2") << true;
        QTest::newRow("other channel: strangers hear")
            << QStringLiteral("ALL") << identity("1") << identity("2") << true;
        // MYFACEBOOK does not start with the channel name, so it counts as an ordinary channel
        // where logged-out users still hear each other.
        QTest::newRow("other channel: nobody logged in")
            << QStringLiteral("MYFACEBOOK") << identity("") << identity("") << true;
    }
    void rule()
    {
        QFETCH(QString, channel);
        QFETCH(SocialIdentity, sender);
        QFETCH(SocialIdentity, listener);
        QFETCH(bool, hears);
        QCOMPARE(mayHear(channel, sender, listener), hears);
    }

    void friendListsAreBounded()
    {
        SocialIdentity s;
        QVERIFY(!s.addFriend(QStringLiteral("2"))); // no login yet
        s.login(QStringLiteral("1"));
        // Exactly kMaxFriends additions succeed. The next one is refused even though "2" is a new
        // id.
        for (int i = 0; i < SocialIdentity::kMaxFriends; ++i)
            QVERIFY(s.addFriend(QString::number(1000 + i)));
        QVERIFY(!s.addFriend(QStringLiteral("2")));
        QCOMPARE(s.friends.size(), SocialIdentity::kMaxFriends);
        // A new login starts a new list.
        s.login(QStringLiteral("1"));
        QVERIFY(s.friends.isEmpty());
        QVERIFY(s.addFriend(QStringLiteral("2")));
    }

    // Three users side by side on the friends channel; two of them are friends.
    void onlyFriendsHearAndCount()
    {
        RawClient alice, bob, carol;
        const QString aliceId =
            joinAs(alice, kStockholm, "Facebook-en", {"FBID: 100", "FBFR: 200", "FBFR: 300"});
        const QString bobId = joinAs(bob, kNearby, "Facebook-en", {"FBID: 200"});
        const QString carolId = joinAs(carol, kNearby, "Facebook-en", {"FBID: 999"});
        // Carol joined last, so once the server knows her id, all three users are in.
        QTRY_VERIFY_WITH_TIMEOUT(server->hasUser(carolId), 5000);
        // In every STAT here the second field stays 3 and only the first changes. It is 1 for
        // Alice and Bob, who reach each other, and 0 for Carol, who reaches no friend.
        QTRY_COMPARE_WITH_TIMEOUT(alice.latest("STAT: "), QByteArray("STAT: 1,3,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bob.latest("STAT: "), QByteArray("STAT: 1,3,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(carol.latest("STAT: "), QByteArray("STAT: 0,3,ok,0,1"), 5000);

        // The report repeats Alice's own INFO values. announce returns how many users got the
        // item, here only Bob.
        const ClientReport fromAlice{59.3293, 18.0686, 24000000, QStringLiteral("Facebook-en")};
        QCOMPARE(server->announce(aliceId, fromAlice, ChatServer::Media::Voice,
                                  QStringLiteral("http://h/media/a.wav")),
                 1);
        QCOMPARE(bob.waitFor("GOT: "), QByteArray("GOT: http://h/media/a.wav"));
        QCOMPARE(server->announce(aliceId, fromAlice, ChatServer::Media::Photo,
                                  QStringLiteral("http://h/media/a.jpg")),
                 1);
        QCOMPARE(bob.waitFor("FOTO: "), QByteArray("FOTO: http://h/media/a.jpg"));
        // Bob lists nobody, yet Alice lists him: he reaches her too.
        const ClientReport fromBob{59.3383, 18.0686, 24000000, QStringLiteral("Facebook-en")};
        QCOMPARE(server->announce(bobId, fromBob, ChatServer::Media::Voice,
                                  QStringLiteral("http://h/media/b.wav")),
                 1);
        QCOMPARE(alice.waitFor("GOT: "), QByteArray("GOT: http://h/media/b.wav"));
        // Carol is on the same channel and in range, yet got neither the voice line nor the photo
        // line.
        QVERIFY(carol.latest("GOT: ").isEmpty());
        QVERIFY(carol.latest("FOTO: ").isEmpty());

        // Carol logs in again and now lists Alice: they hear each other.
        carol.say("FBID: 999");
        carol.say("FBFR: 100");
        // Sending FBID again is a new login, and friendListsAreBounded shows that a new login
        // starts an empty list. Alice's first field then rises to 2, since she now reaches Bob and
        // Carol.
        QTRY_COMPARE_WITH_TIMEOUT(carol.latest("STAT: "), QByteArray("STAT: 1,3,ok,0,1"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(alice.latest("STAT: "), QByteArray("STAT: 2,3,ok,0,1"), 5000);

        // The range still counts: Alice narrows hers and reaches nobody 1 km away.
        alice.say(info(kStockholm, 30, "Facebook-en"));
        QTRY_COMPARE_WITH_TIMEOUT(alice.latest("STAT: "), QByteArray("STAT: 0,3,ok,0,1"), 5000);
    }

    // Off the friends channel, logins and friend lists change nothing.
    void otherChannelsIgnoreFriendships()
    {
        RawClient alice, stranger, anonymous;
        const QString aliceId = joinAs(alice, kStockholm, "ALL", {"FBID: 100"});
        joinAs(stranger, kNearby, "ALL", {"FBID: 999"});
        const QString lastId = joinAs(anonymous, kNearby, "ALL");
        QTRY_VERIFY_WITH_TIMEOUT(server->hasUser(lastId), 5000);
        // On ALL, Alice's first field counts the logged-in stranger and the logged-out user alike,
        // and announce below reaches both.
        QTRY_COMPARE_WITH_TIMEOUT(alice.latest("STAT: "), QByteArray("STAT: 2,3,ok,0,1"), 5000);
        const ClientReport fromAlice{59.3293, 18.0686, 24000000, QStringLiteral("ALL")};
        QCOMPARE(server->announce(aliceId, fromAlice, ChatServer::Media::Voice,
                                  QStringLiteral("http://h/media/a.wav")),
                 2);
    }
};

QTEST_GUILESS_MAIN(TestFriendships)
#include "tst_friendships.moc"
