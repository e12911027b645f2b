#include "ChannelFilter.h"
#include "ClientFixture.h"
#include "FakeDesktop.h"
#include "LocalLineServer.h"
#include "LocalSocialNetwork.h"
#include "SegmentedControl.h"

#include <QLineEdit>
#include <QTest>

namespace {
constexpr int kWait = 10000;
// A client with its own chat server and social network, and a login stored in its profile
// (unless told otherwise) that the social network accepts.
struct Client {
    LocalSocialNetwork social;
    LocalLineServer server;
    std::unique_ptr<ClientFixture> fixture;
    QuindleViewController* c = nullptr;

    explicit Client(const QList<quint64>& friends, bool storedLogin = true,
                    bool accountKnown = true)
    {
        if (!social.start())
            qFatal("the social network does not start");
        server.listen();
        fixture = std::make_unique<ClientFixture>(server.port());
        fixture->options.socialHosts =
            *FBHosts::fromSite(QUrl(QStringLiteral("http://") + social.host()));
        for (quint64 uid : QList<quint64>{7} + friends)
            social.store().putAccount({uid, QStringLiteral("u%1@example.org").arg(uid),
                                       QStringLiteral("User %1").arg(uid)},
                                      QStringLiteral("pw"));
        for (quint64 f : friends)
            social.store().addFriendship(7, f);
        UserDefaults defaults = fixture->defaults();
        defaults.setObject(QStringList{QStringLiteral("en")}, QStringLiteral("AppleLanguages"));
        if (storedLogin) {
            const QDateTime expires = QDateTime::currentDateTimeUtc().addDays(1);
            SocialStore::Session session;
            if (accountKnown)
                session =
                    social.store().createSession(7, social.apiKey(), expires.toSecsSinceEpoch());
            else
                session = {
                    QStringLiteral("unknown-7"), 7, social.apiKey(), QStringLiteral("secret"),
                    expires.toSecsSinceEpoch(),  0};
            defaults.setInteger(7, QStringLiteral("FBUserId"));
            defaults.setString(session.sessionKey, QStringLiteral("FBSessionKey"));
            defaults.setString(session.secret, QStringLiteral("FBSessionSecret"));
            defaults.setObject(expires, QStringLiteral("FBSessionExpires"));
        }
        defaults.synchronize();
    }
    QuindleViewController* start()
    {
        c = fixture->start();
        return c;
    }
    QString run(const QString& command)
    {
        QString error;
        c->runCommand(command.split(QLatin1Char(' ')), &error);
        return error;
    }
    // The lines one tick writes.
    QList<QByteArray> tick()
    {
        const qsizetype before = server.lines().size();
        c->timerFireMethod(c->timer);
        if (!QTest::qWaitFor(
                [&] {
                    return server.lines().size() > before &&
                           server.lines().last().startsWith("INFO: ");
                },
                kWait))
            return {};
        return server.lines().mid(before);
    }
    bool friendsArrived() const { return c->facebookFriendIDs.has_value(); }
};

QList<QByteArray> friendLines(const QList<QByteArray>& lines)
{
    QList<QByteArray> out;
    for (const QByteArray& l : lines) {
        if (l.startsWith("FBID: ") || l.startsWith("FBFR: "))
            out << l;
    }
    return out;
}
} // namespace

// The friends channel through a real controller, chat server socket and social network: the
// login, the friend list and the lines the chat server gets, and how a session ends.
class TestFacebookChannel : public QObject {
    Q_OBJECT
private slots:
    void storedLoginReportsFriendsOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<quint64>>("friends");

        QTest::newRow("button") << QStringLiteral("facebook") << QList<quint64>{11, 22, 33};
        QTest::newRow("typed channel, any letter case")
            << QStringLiteral("text-channel fAcEbOoKxyz") << QList<quint64>{5};
        QTest::newRow("no friends") << QStringLiteral("facebook") << QList<quint64>{};
    }
    void storedLoginReportsFriendsOnce()
    {
        QFETCH(QString, command);
        QFETCH(QList<quint64>, friends);
        Client client(friends);
        QVERIFY(client.start());
        QCOMPARE(client.run(command), QString());
        QVERIFY(isOnFacebookChannel(client.c->channelFilter));
        QVERIFY(client.c->channelFilter.endsWith(QLatin1String("-en")));
        // The stored login resumes at once, without a login page.
        QCOMPARE(client.c->connectingToFacebook, false);
        QCOMPARE(client.c->facebookID, std::optional(QStringLiteral("7")));
        QTRY_VERIFY_WITH_TIMEOUT(client.friendsArrived(), kWait);
        const SocialNetwork::Call call = client.social.calls.last();
        QCOMPARE(call.params.value(QStringLiteral("method")),
                 QStringLiteral("facebook.friends.get"));
        QCOMPARE(call.params.value(QStringLiteral("query")),
                 QStringLiteral("select uid from user where uid == 7"));

        QList<QByteArray> expected{"FBID: 7"};
        for (quint64 f : friends)
            expected << "FBFR: " + QByteArray::number(f);
        QCOMPARE(friendLines(client.tick()), expected);
        QVERIFY(client.c->bFacebookSent);
        // Once per login: the next tick and a new connection send them no more.
        QCOMPARE(friendLines(client.tick()), QList<QByteArray>{});
        const QJsonObject state = client.c->visibleState();
        QCOMPARE(state.value(QStringLiteral("facebookId")).toString(), QStringLiteral("7"));
        QCOMPARE(state.value(QStringLiteral("facebookFriends")).toInt(), friends.size());
        QCOMPARE(state.value(QStringLiteral("connectingToFacebook")).toBool(), false);
        QCOMPARE(state.value(QStringLiteral("facebookSent")).toBool(), true);
    }

    // Restored settings that put the user on the friends channel log him in at start.
    void restoredChannelLogsInAtStart()
    {
        Client client({11});
        UserDefaults defaults = client.fixture->defaults();
        defaults.setInteger(-1, QStringLiteral("channel"));
        defaults.setString(QStringLiteral("Facebook"), QStringLiteral("text_channel"));
        defaults.synchronize();
        QVERIFY(client.start());
        QCOMPARE(client.c->channelFilter, QStringLiteral("Facebook-en"));
        QCOMPARE(client.c->facebookID, std::optional(QStringLiteral("7")));
        QTRY_VERIFY_WITH_TIMEOUT(client.friendsArrived(), kWait);
    }

    void aFailingFriendsRequestSendsNothing()
    {
        Client client({11}, true, false); // the network does not know the stored session
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!client.social.calls.isEmpty(), kWait);
        QCOMPARE(client.social.calls.last().errorCode, SocialNetwork::kInvalidSession);
        QCOMPARE(friendLines(client.tick()), QList<QByteArray>{});
        QVERIFY(!client.friendsArrived());
        QVERIFY(!client.c->bFacebookSent);
    }

    // However the session ends, the user is back on the first channel, shown and stored as if
    // he had chosen it, and the server is told.
    void sessionEnds_data()
    {
        QTest::addColumn<bool>("storedLogin");

        // Without the browser engine the login page cannot be shown: the attempt fails.
        QTest::newRow("no login page") << false;
        QTest::newRow("logged out") << true;
    }
    void sessionEnds()
    {
        QFETCH(bool, storedLogin);
        Client client({11}, storedLogin);
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QPointer<FBSession> session = client.c->fbSession.get();
        if (storedLogin) {
            QVERIFY(session);
            QCOMPARE(client.c->facebookID, std::optional(QStringLiteral("7")));
            session->logout();
        }
        QVERIFY(!client.c->connectingToFacebook);
        QVERIFY(!client.c->facebookID);
        QVERIFY(!client.c->facebookFriendIDs);
        QVERIFY(!client.c->fbSession);
        QCOMPARE(client.c->channel->selectedSegmentIndex(), 0);
        QCOMPARE(client.c->channelFilter, QStringLiteral("ALL-en"));
        QCOMPARE(client.c->textAnyChannel->font().bold(), normalTextFieldStyle().bold);
        QCOMPARE(client.c->textAnyChannel->palette().color(QPalette::Text),
                 normalTextFieldStyle().color);
        QCOMPARE(client.fixture->defaults().integerForKey(QStringLiteral("channel")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.server.lines().size() >= 1 &&
                                     client.server.lines().last().contains(",ALL-en,"),
                                 kWait);
        // The old session goes once its callback has returned.
        QTRY_VERIFY_WITH_TIMEOUT(session.isNull(), kWait);
    }

    // Forgetting the login keeps the stored one: the next press resumes it without a page.
    void resetKeepsTheStoredLogin()
    {
        Client client({11, 22});
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(client.friendsArrived(), kWait);
        QCOMPARE(friendLines(client.tick()).size(), 3);
        client.c->resetFacebook();
        QVERIFY(!client.c->fbSession);
        QVERIFY(!client.c->facebookID);
        QCOMPARE(client.c->bFacebookSent, true); // left as it was
        QCOMPARE(client.fixture->defaults().integerForKey(QStringLiteral("FBUserId")), 7);

        QCOMPARE(client.run(QStringLiteral("channel 1")), QString());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QCOMPARE(client.c->facebookID, std::optional(QStringLiteral("7")));
        QVERIFY(!client.c->bFacebookSent);
        QTRY_VERIFY_WITH_TIMEOUT(client.friendsArrived(), kWait);
        QCOMPARE(friendLines(client.tick()),
                 (QList<QByteArray>{"FBID: 7", "FBFR: 11", "FBFR: 22"}));
    }

    // Leaving the channel keeps the login; the friend lines already sent are not sent again.
    void leavingTheChannelKeepsTheLogin()
    {
        Client client({11});
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(client.friendsArrived(), kWait);
        QCOMPARE(friendLines(client.tick()).size(), 2);
        QCOMPARE(client.run(QStringLiteral("channel 2")), QString());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QCOMPARE(client.c->facebookID, std::optional(QStringLiteral("7")));
        QCOMPARE(friendLines(client.tick()), QList<QByteArray>{});
        QCOMPARE(client.social.calls.size(), 1);
    }

    // Until the friend lines went out, the invitation on the friends channel is an e-mail.
    void inviteBeforeTheFriendLinesIsAnEmail()
    {
        FakeDesktop desktop;
        desktop.installMailProgram();
        Client client({11});
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(client.friendsArrived(), kWait);
        QVERIFY(!client.c->bFacebookSent);
        QCOMPARE(client.run(QStringLiteral("invite")), QString());
        QCOMPARE(desktop.takeMailUrl(),
                 inviteMailUrl(QStringLiteral("Facebook-en"), client.fixture->options.serviceRoot));
        // After them, without the browser engine for the wall post, it stays an e-mail rather
        // than a button that does nothing.
        QCOMPARE(friendLines(client.tick()).size(), 2);
        QVERIFY(client.c->bFacebookSent);
        QCOMPARE(client.run(QStringLiteral("invite")), QString());
        QCOMPARE(desktop.takeMailUrl(),
                 inviteMailUrl(QStringLiteral("Facebook-en"), client.fixture->options.serviceRoot));
    }
};

QTEST_MAIN(TestFacebookChannel)
#include "tst_facebookchannel.moc"
