#include "ClientFixture.h"
#include "FBLoginDialog.h"
#include "FakeDesktop.h"
#include "Invitation.h"
#include "LocalLineServer.h"
#include "LocalSocialNetwork.h"
#include "SegmentedControl.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {
// Page loads in the offscreen browser engine get six times the ten-second budget used for every
// other wait.
constexpr int kPageTimeout = 60000;
constexpr int kWait = 10000;

// A client with the browser engine against its own chat server and the service's social network
// (the demo accounts: Alice is friends with Bruno and Chloe).
struct Client {
    LocalSocialNetwork social;
    LocalLineServer server;
    std::unique_ptr<ClientFixture> fixture;
    QuindleViewController* c = nullptr;

    // Order matters: the social network must be running before its base URL sets the fixture's
    // social hosts, and the server must listen before its port goes to the fixture. A social
    // network that fails to start ends the whole run through qFatal.
    Client()
    {
        if (!social.start())
            qFatal("the social network does not start");
        social.network->addDemoAccountsIfEmpty();
        server.listen();
        fixture = std::make_unique<ClientFixture>(server.port());
        fixture->options.socialHosts = *FBHosts::fromSite(QUrl(social.baseUrl()));
        // The stored language list is English only, which matches the -en suffix on the channel
        // filters the tests compare against.
        fixture->defaults().setObject(QStringList{QStringLiteral("en")},
                                      QStringLiteral("AppleLanguages"));
    }
    // The engine is enabled on every call, so a relaunch after fixture->stop() also gets it, and c
    // is replaced by the newly started controller.
    QuindleViewController* start()
    {
        WebView::setEngineEnabled(true);
        c = fixture->start();
        return c;
    }
    QString run(const QString& command)
    {
        QString error;
        c->runCommand(command.split(QLatin1Char(' ')), &error);
        return error;
    }
    QList<QByteArray> friendLinesOfTick()
    {
        // Counting the lines first keeps earlier traffic out of the result.
        const qsizetype before = server.lines().size();
        c->timerFireMethod(c->timer);
        // The report counts as complete once the last received line starts with INFO:. A timeout
        // returns a single marker line, which makes the caller's comparison fail and show why.
        if (!QTest::qWaitFor(
                [&] {
                    return server.lines().size() > before &&
                           server.lines().last().startsWith("INFO: ");
                },
                kWait))
            return {QByteArrayLiteral("<no INFO line>")};
        QList<QByteArray> out;
        // E.g. with 10 lines before the tick and FBID, FBFR, FBFR, INFO after it, mid(10) holds
        // those four lines and out keeps the first three.
        for (const QByteArray& l : server.lines().mid(before)) {
            if (l.startsWith("FBID: ") || l.startsWith("FBFR: "))
                out << l;
        }
        return out;
    }
    template <typename Dialog> Dialog* dialog() const
    {
        // A result of nullptr covers both no dialog and more than one, so QVERIFY on the result
        // also rules out duplicates.
        const QList<Dialog*> shown = c->window()->findChildren<Dialog*>();
        return shown.size() == 1 ? shown.first() : nullptr;
    }
};

// Waits until the dialog shows a page whose path ends with path.
bool waitForPage(const QPointer<FBDialog>& dialog, const QString& path)
{
    // Ready means the dialog still exists, its path matches, loading and animation are over and
    // the page has a title. A dialog deleted in the meantime keeps the wait false until the
    // timeout.
    return QTest::qWaitFor(
        [&] {
            return dialog && dialog->webView()->url().path().endsWith(path) &&
                   !dialog->isLoadingIndicatorShown() && !dialog->isAnimating() &&
                   !dialog->webView()->page()->title().isEmpty();
        },
        kPageTimeout);
}

// runJavaScript answers through a callback, so the event loop spins until it fires. The result is
// the script's last value, or <no answer> after kWait.
QVariant js(FBDialog* dialog, const QString& script)
{
    QVariant result;
    bool done = false;
    dialog->webView()->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, kWait))
        return QStringLiteral("<no answer>");
    return result;
}

// The values are spliced into single-quoted JavaScript strings without escaping, so they must not
// contain quotes. The trailing true gives js() a value to return.
void logIn(FBDialog* dialog, const QString& email, const QString& password)
{
    js(dialog, QStringLiteral("document.getElementById('email').value = '%1';"
                              "document.getElementById('pass').value = '%2';"
                              "document.getElementById('login').click(); true")
                   .arg(email, password));
}
} // namespace

// The friends channel with the real login and feed pages in the browser engine (offscreen),
// served by the service's social network, as a user goes through them.
class TestFacebookLogin : public QObject {
    Q_OBJECT
private slots:
    // The whole path: the login page opens, a repeated press is ignored, Alice logs in and her
    // friends are reported, an invite becomes a stored wall post, and a relaunch resumes the
    // session.
    void loginReportsFriendsAndTheWallPostIsStored()
    {
        FakeDesktop desktop;
        desktop.installMailProgram();
        Client client;
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QVERIFY(client.c->connectingToFacebook);
        QPointer<FBDialog> login = client.dialog<FBLoginDialog>();
        QVERIFY(login);
        QCOMPARE(client.c->visibleState().value(QStringLiteral("facebookDialog")).toString(),
                 QStringLiteral("FBLoginDialog"));
        QVERIFY(waitForPage(login, QStringLiteral("/login.php")));

        // A second press while the page is up starts nothing.
        const FBSession* session = client.c->fbSession.get();
        // The unchanged session pointer and a single dialog show that the second press neither
        // made a new session nor opened another page.
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QCOMPARE(client.c->fbSession.get(), session);
        QCOMPARE(client.c->window()->findChildren<FBLoginDialog*>().size(), 1);

        logIn(login, QStringLiteral("alice@example.org"), QStringLiteral("alice-talks"));
        // Alice is 100001, and her friends Bruno and Chloe are reported as 100002 and 100003.
        QTRY_COMPARE_WITH_TIMEOUT(client.c->facebookID, std::optional(QStringLiteral("100001")),
                                  kPageTimeout);
        QVERIFY(!client.c->connectingToFacebook);
        QTRY_VERIFY_WITH_TIMEOUT(client.c->facebookFriendIDs.has_value(), kWait);
        QCOMPARE(client.friendLinesOfTick(),
                 (QList<QByteArray>{"FBID: 100001", "FBFR: 100002", "FBFR: 100003"}));
        QTRY_VERIFY_WITH_TIMEOUT(login.isNull(), kWait);

        // Now the invitation is a wall post, not an e-mail.
        QCOMPARE(client.run(QStringLiteral("invite")), QString());
        QPointer<FBDialog> feed = client.dialog<FBStreamDialog>();
        QVERIFY(feed);
        QVERIFY(waitForPage(feed, QStringLiteral("/connect/prompt_feed.php")));
        js(feed, QStringLiteral("document.getElementById('message').value = 'Come \"talk\"';"
                                "document.getElementById('publish').click(); true"));
        QTRY_VERIFY_WITH_TIMEOUT(feed.isNull(), kPageTimeout);
        const QList<SocialStore::Post> posts = client.social.store().posts(100001);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().message, QStringLiteral("Come \"talk\""));
        // The stored attachment must equal the text wallPostAttachment builds for the service
        // site, and it must also parse as JSON.
        const QString expected = wallPostAttachment(serviceSite(client.c->SERVICE_URL));
        QCOMPARE(posts.first().attachment, expected);
        QJsonParseError error;
        QJsonDocument::fromJson(posts.first().attachment.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // A mail program is installed, yet it left no record, so the invite did not go out by
        // e-mail.
        QVERIFY(!QFile::exists(desktop.recordFile()));

        // The next launch resumes the stored login without a page.
        client.fixture->stop();
        QVERIFY(client.start());
        QCOMPARE(client.c->channelFilter, QStringLiteral("Facebook-en"));
        QCOMPARE(client.c->facebookID, std::optional(QStringLiteral("100001")));
        QVERIFY(!client.c->connectingToFacebook);
        QCOMPARE(client.c->window()->findChildren<FBLoginDialog*>().size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.c->facebookFriendIDs.has_value(), kWait);
    }

    // Dora has no friends, so her report holds only her own FBID line, yet the data still counts
    // as sent.
    void aUserWithoutFriendsSendsHisIdAlone()
    {
        Client client;
        QVERIFY(client.social.store().putAccount(
            {100009, QStringLiteral("dora@example.org"), QStringLiteral("Dora")},
            QStringLiteral("dora-talks")));
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("text-channel facebook")), QString());
        QPointer<FBDialog> login = client.dialog<FBLoginDialog>();
        QVERIFY(waitForPage(login, QStringLiteral("/login.php")));
        logIn(login, QStringLiteral("dora@example.org"), QStringLiteral("dora-talks"));
        QTRY_VERIFY_WITH_TIMEOUT(client.c->facebookFriendIDs.has_value(), kPageTimeout);
        QCOMPARE(client.friendLinesOfTick(), QList<QByteArray>{"FBID: 100009"});
        QVERIFY(client.c->bFacebookSent);
    }

    // Closing the page drops the session and resets the channel control to its first segment, with
    // filter ALL-en. The server must then receive a line that carries that filter.
    void cancellingReturnsToTheFirstChannel()
    {
        Client client;
        QVERIFY(client.start());
        QCOMPARE(client.run(QStringLiteral("facebook")), QString());
        QCOMPARE(client.c->channelFilter, QStringLiteral("Facebook-en"));
        QPointer<FBDialog> login = client.dialog<FBLoginDialog>();
        QVERIFY(waitForPage(login, QStringLiteral("/login.php")));
        QTest::mouseClick(login->closeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(login.isNull(), kWait);
        QVERIFY(!client.c->connectingToFacebook);
        QVERIFY(!client.c->fbSession);
        QCOMPARE(client.c->channel->selectedSegmentIndex(), 0);
        QCOMPARE(client.c->channelFilter, QStringLiteral("ALL-en"));
        QCOMPARE(client.c->textAnyChannel->font().bold(), false);
        QTRY_VERIFY_WITH_TIMEOUT(!client.server.lines().isEmpty() &&
                                     client.server.lines().last().contains(",ALL-en,"),
                                 kWait);
    }
};

int main(int argc, char* argv[])
{
    FBDialog::registerUrlScheme();
    // Qt requires this attribute to be set before QApplication is constructed when the web engine
    // is used.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestFacebookLogin test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_facebooklogin.moc"
