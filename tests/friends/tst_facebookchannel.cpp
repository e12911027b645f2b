#include "ChannelFilter.h"
#include "ClientFixture.h"
#include "FakeDesktop.h"
#include "FakeSocialNetwork.h"
#include "LocalLineServer.h"
#include "SegmentedControl.h"

#include <QLineEdit>
#include <QTest>

namespace {
constexpr int kWait = 10000;
const QString kApiKey = QStringLiteral("480271659301742");
const QString kApiSecret = QStringLiteral("9c1e7a05d3b48f26e0a17c59b2d4e836");

// A client with its own chat server and social network, and a login stored in its profile
// (unless told otherwise) that the social network accepts.
struct Client {
    FakeSocialNetwork social{kApiKey, kApiSecret};
    LocalLineServer server;
    std::unique_ptr<ClientFixture> fixture;
    QuindleViewController* c = nullptr;

    explicit Client(const QList<quint64>& friends, bool storedLogin = true,
                    bool accountKnown = true)
    {
        social.listen();
        server.listen();
        fixture = std::make_unique<ClientFixture>(server.port());
        fixture->options.socialHosts =
            *FBHosts::fromSite(QUrl(QStringLiteral("http://") + social.host()));
        UserDefaults defaults = fixture->defaults();
        defaults.setObject(QStringList{QStringLiteral("en")}, QStringLiteral("AppleLanguages"));
        if (storedLogin) {
            defaults.setInteger(7, QStringLiteral("FBUserId"));
            defaults.setString(QStringLiteral("sk-7"), QStringLiteral("FBSessionKey"));
            defaults.setString(QStringLiteral("ss-7"), QStringLiteral("FBSessionSecret"));
            defaults.setObject(QDateTime::currentDateTimeUtc().addDays(1),
                               QStringLiteral("FBSessionExpires"));
        }
        defaults.synchronize();
        if (accountKnown) {
            FakeSocialNetwork::Account account;
            account.uid = 7;
            account.sessionKey = QStringLiteral("sk-7");
            account.sessionSecret = QStringLiteral("ss-7");
            account.friends = friends;
            social.addAccount(account);
        }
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

        QTest::newRow("button") << QStringLiteral("facebook") << QList<quint64>{33, 11, 22};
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
        const FakeSocialNetwork::Call call = client.social.calls().last();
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
        QTRY_VERIFY_WITH_TIMEOUT(!client.social.calls().isEmpty(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(client.social.calls().last().errorCode,
                                  FakeSocialNetwork::kInvalidSession, kWait);
        QCOMPARE(friendLines(client.tick()), QList<QByteArray>{});
        QVERIFY(!client.friendsArrived());
        QVERIFY(!client.c->bFacebookSent);
    }

    void aSecondPressDuringTheLoginStartsNothing()
    {
        Client client({}, false);
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QVERIFY(client.c->connectingToFacebook);
        const FBSession* session = client.c->fbSession.get();
        QVERIFY(session);
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QCOMPARE(client.run(QStringLiteral("language-filter off")), QString());
        QCOMPARE(client.c->fbSession.get(), session);
        QVERIFY(client.c->connectingToFacebook);
        QVERIFY(!client.c->facebookID);
    }

    // However the session ends, the user is back on the first channel, shown and stored as if
    // he had chosen it, and the server is told.
    void sessionEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("storedLogin");

        QTest::newRow("login cancelled") << QStringLiteral("cancel") << false;
        QTest::newRow("logged out") << QStringLiteral("logout") << true;
    }
    void sessionEnds()
    {
        QFETCH(QString, how);
        QFETCH(bool, storedLogin);
        Client client({11}, storedLogin);
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QCOMPARE(client.c->connectingToFacebook, !storedLogin);
        QPointer<FBSession> session = client.c->fbSession.get();
        if (how == QLatin1String("cancel"))
            session->cancelLogin();
        else
            session->logout();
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
        QCOMPARE(client.social.calls().size(), 1);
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
    }
};

QTEST_MAIN(TestFacebookChannel)
#include "tst_facebookchannel.moc"
