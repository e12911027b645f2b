/*
 * Drives LocalSocialNetwork over loopback HTTP with QNetworkAccessManager, and drives its
 * SocialStore directly for store rules. init starts a fresh network with demo accounts on a fake
 * clock that Config::now reads from the clock member. Tests age tokens and sessions by adding to
 * clock. send makes one request without following redirects and returns the status, Location and
 * body. form and login build the login post, and tokenIn pulls the auth token out of a redirect.
 * Data-driven slots cover the pages; the other slots cover tokens, permissions, the feed dialog,
 * per-user bounds, persistence and account import.
 */
#include "LocalSocialNetwork.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {
// status stays 0 when no HTTP reply arrives within send's wait.
struct Reply {
    int status = 0;
    QByteArray location;
    QByteArray body;
};

// Each value is percent-encoded before QUrlQuery sees it, so "&" and "+" survive as data. For
// example, "Hello & welcome + more" goes out as "Hello%20%26%20welcome%20%2B%20more". Names are
// passed through unchanged.
QByteArray form(const QList<QPair<QString, QString>>& fields)
{
    QUrlQuery query;
    for (const auto& [name, value] : fields)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query.toString(QUrl::FullyEncoded).toLatin1();
}

// Returns an empty string when the Location has no auth_token.
QString tokenIn(const QByteArray& location)
{
    return QUrlQuery(QUrl(QString::fromUtf8(location)))
        .queryItemValue(QStringLiteral("auth_token"), QUrl::FullyDecoded);
}
} // namespace

// The reference social network of the service: its store, pages, tokens and bounds, over
// loopback HTTP as a browser engine would use them.
class TestSocialNetwork : public QObject {
    Q_OBJECT

    QNetworkAccessManager nam;
    // Fixed start value of the fake clock, in the same unit as the expiries given to
    // createSession. Tests move time only by changing it.
    qint64 clock = 1800000000;
    std::unique_ptr<LocalSocialNetwork> net;

    SocialNetwork::Config config()
    {
        SocialNetwork::Config c;
        // Captures this, so each read sees the current clock, not its value at start.
        c.now = [this] { return clock; };
        return c;
    }
    void startWith(const SocialNetwork::Config& c)
    {
        // Replaces any network made by init; boundsPerUser and storeSurvivesRestart rely on this
        // to restart with their own Config. Demo accounts go only into an empty store, which
        // storeSurvivesRestart checks after a restart.
        net = std::make_unique<LocalSocialNetwork>(c);
        QVERIFY(net->start());
        net->network->addDemoAccountsIfEmpty();
    }

    Reply send(const QByteArray& verb, const QString& path, const QByteArray& body = {},
               const QByteArray& type = "application/x-www-form-urlencoded")
    {
        QNetworkRequest request(QUrl(net->baseUrl() + path));
        // Redirects are not followed, so the 302 and its Location header can be checked.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        QNetworkReply* reply = nam.sendCustomRequest(request, verb, body);
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000);
        Reply r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->rawHeader("Location"), reply->readAll()};
        reply->deleteLater();
        return r;
    }
    Reply login(const QString& email, const QString& password,
                const QString& next = QStringLiteral("fbconnect://success"))
    {
        return send("POST", QStringLiteral("/login.php"),
                    form({{QStringLiteral("api_key"), net->apiKey()},
                          {QStringLiteral("next"), next},
                          {QStringLiteral("email"), email},
                          {QStringLiteral("pass"), password}}));
    }
    // Creates the session directly in the store, valid until 3600 past the fake now, so page tests
    // need not log in first.
    QString sessionKeyFor(quint64 uid)
    {
        return net->store().createSession(uid, net->apiKey(), clock + 3600).sessionKey;
    }

private slots:
    void init() { startWith(config()); }
    void cleanup() { net.reset(); }

    void loginPage_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("next");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("shown");
        const QString next = QStringLiteral("fbconnect://success");
        QTest::newRow("right password") << "alice@example.org"
                                        << "alice-talks" << next << 302 << QByteArray();
        // The e-mail is matched regardless of letter case.
        QTest::newRow("e-mail in another case") << "Alice@Example.ORG"
                                                << "alice-talks" << next << 302 << QByteArray();
        QTest::newRow("next with a query keeps it")
            << "bruno@example.org"
            << "bruno-talks"
            << "fbconnect://success?x=1" << 302 << QByteArray();
        QTest::newRow("wrong password: the form again")
            << "alice@example.org"
            << "alice-talk" << next << 200 << QByteArray("Incorrect e-mail address or password.");
        QTest::newRow("unknown account")
            << "nobody@example.org"
            << "alice-talks" << next << 200 << QByteArray("Incorrect e-mail address or password.");
        // A next that points to a web address instead of back to the app is refused with 400.
        QTest::newRow("foreign next refused")
            << "alice@example.org"
            << "alice-talks"
            << "http://evil.example/x" << 400 << QByteArray("Invalid next page.");
    }
    void loginPage()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, next);
        QFETCH(int, status);
        QFETCH(QByteArray, shown);
        const Reply r = login(email, password, next);
        QCOMPARE(r.status, status);
        if (status == 302) {
            const QByteArray expected =
                next.toUtf8() + (next.contains(QLatin1Char('?')) ? "&" : "?") + "auth_token=";
            QVERIFY2(r.location.startsWith(expected), r.location.constData());
            QCOMPARE(tokenIn(r.location).size(), 32);
        } else {
            QVERIFY2(r.body.contains(shown), r.body.constData());
            QVERIFY(r.location.isEmpty());
        }
        if (status == 200) {
            // The form is shown again with the e-mail filled in, never the password.
            QVERIFY(r.body.contains("<form id=\"login_form\""));
            // The e-mail must appear HTML-escaped inside a value attribute. The password followed
            // by a quote would mean it had been written into one.
            const QByteArray filled = "value=\"" + email.toHtmlEscaped().toUtf8() + "\"";
            QVERIFY(r.body.contains(filled));
            QVERIFY(!r.body.contains(QByteArray(password.toUtf8() + "\"")));
        }
    }

    void pagesRefuseBadRequests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("login without key")
            << "/login.php?next=fbconnect://success" << QByteArray("Invalid API key.");
        QTest::newRow("permission without session")
            << "/connect/prompt_permission.php?api_key=480271659301742&session_key=x&ext_perm="
               "offline_access&next=fbconnect:success&cancel=fbconnect:cancel"
            << QByteArray("Your session has ended.");
        // The session key is as bad as in the row before, yet the permission name is what gets
        // reported, so the name is checked before the session. The next row shows the callback is
        // also checked before the session.
        QTest::newRow("permission with a strange name")
            << "/connect/prompt_permission.php?api_key=480271659301742&session_key=x&ext_perm="
               "a%3Cb&next=fbconnect:success&cancel=fbconnect:cancel"
            << QByteArray("Unknown permission.");
        QTest::newRow("feed to a foreign callback")
            << "/connect/prompt_feed.php?api_key=480271659301742&session_key=x&callback="
               "http://evil.example/&cancel=fbconnect:cancel"
            << QByteArray("Invalid next page.");
        // One character past kMaxFieldLength makes the page refuse the whole request with 400.
        QTest::newRow("field over the bound")
            << QString(QStringLiteral("/login.php?api_key=480271659301742&next=fbconnect://"
                                      "success&email=") +
                       QString(SocialNetwork::kMaxFieldLength + 1, QLatin1Char('a')))
            << QByteArray("could not be read");
    }
    void pagesRefuseBadRequests()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, shown);
        const Reply r = send("GET", path);
        QCOMPARE(r.status, 400);
        QVERIFY2(r.body.contains(shown), r.body.constData());
    }

    void tokensAreSingleUseAndExpire()
    {
        const QString token = tokenIn(
            login(QStringLiteral("alice@example.org"), QStringLiteral("alice-talks")).location);
        QVERIFY(!token.isEmpty());
        // A redeem with the wrong API key fails without using up the token, since the right key
        // still redeems it once below.
        QVERIFY(!net->store().redeemToken(token, QStringLiteral("another app")));
        // The token belongs to account 100001, the one logged in with alice's e-mail.
        QCOMPARE(net->store().redeemToken(token, net->apiKey()), std::optional<quint64>(100001));
        QVERIFY(!net->store().redeemToken(token, net->apiKey()));

        const QString late = net->tokenFor(100001);
        // Moving the clock by exactly tokenLifetime is enough to expire a token, so a token is
        // invalid at its full age.
        clock += net->network->config().tokenLifetime;
        QVERIFY(!net->store().redeemToken(late, net->apiKey()));
    }

    void permissionPage()
    {
        const QString key = sessionKeyFor(100002);
        const QString query =
            QStringLiteral("api_key=%1&session_key=%2&ext_perm=offline_access&next=fbconnect:"
                           "success&cancel=fbconnect:cancel")
                .arg(net->apiKey(), key);
        const Reply shown = send("GET", QStringLiteral("/connect/prompt_permission.php?") + query);
        QCOMPARE(shown.status, 200);
        QVERIFY(shown.body.contains("offline_access"));
        QVERIFY(shown.body.contains("Bruno Berg"));

        // Deny only redirects to the cancel page and stores no permission. The status is not
        // checked here, only the Location.
        const Reply denied = send("POST", QStringLiteral("/connect/prompt_permission.php"),
                                  query.toLatin1() + "&action=deny");
        QCOMPARE(denied.location, QByteArray("fbconnect:cancel"));
        QVERIFY(
            !net->store().hasPermission(100002, net->apiKey(), QStringLiteral("offline_access")));
        const Reply allowed = send("POST", QStringLiteral("/connect/prompt_permission.php"),
                                   query.toLatin1() + "&action=allow");
        QCOMPARE(allowed.status, 302);
        QCOMPARE(allowed.location, QByteArray("fbconnect:success"));
        QVERIFY(
            net->store().hasPermission(100002, net->apiKey(), QStringLiteral("offline_access")));
    }

    void feedPageStoresPosts()
    {
        const QString key = sessionKeyFor(100001);
        const QByteArray boundary = "XyZ";
        // Builds a multipart body by hand. One field reads "--XyZ\r\nContent-Disposition:
        // form-data; name=\"preview\"\r\n\r\n1\r\n", and the body ends with "--XyZ--\r\n".
        auto multipart = [&](const QList<QPair<QString, QString>>& fields) {
            QByteArray body;
            for (const auto& [name, value] : fields)
                body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                        name.toUtf8() + "\"\r\n\r\n" + value.toUtf8() + "\r\n";
            return QByteArray(body + "--" + boundary + "--\r\n");
        };
        const QString attachment = QStringLiteral(
            "{\"name\":\"Quindle <b>\",\"href\":\"http://q.example/\",\"caption\":\"I am on "
            "Quindle now!\",\"description\":\"\",\"media\":[{\"type\":\"image\",\"src\":\"http://"
            "q.example/logo.gif\",\"href\":\"http://q.example/\"}]}");
        const QList<QPair<QString, QString>> dialogForm{
            {QStringLiteral("api_key"), net->apiKey()},
            {QStringLiteral("session_key"), key},
            {QStringLiteral("preview"), QStringLiteral("1")},
            {QStringLiteral("callback"), QStringLiteral("fbconnect:success")},
            {QStringLiteral("cancel"), QStringLiteral("fbconnect:cancel")},
            {QStringLiteral("attachment"), attachment},
            {QStringLiteral("action_links"), QString()},
            {QStringLiteral("target_id"), QString()},
            {QStringLiteral("user_message_prompt"), QStringLiteral("Message")}};
        // With preview set, the page shows the dialog: the attachment name appears HTML-escaped,
        // along with the caption, the image and the prompt as a label.
        const Reply shown =
            send("POST", QStringLiteral("/connect/prompt_feed.php?display=touch"),
                 multipart(dialogForm), "multipart/form-data; boundary=" + boundary);
        QCOMPARE(shown.status, 200);
        QVERIFY2(shown.body.contains("Quindle &lt;b&gt;"), shown.body.constData());
        QVERIFY(shown.body.contains("I am on Quindle now!"));
        QVERIFY(shown.body.contains("src=\"http://q.example/logo.gif\""));
        QVERIFY(shown.body.contains(">Message</label>"));

        QList<QPair<QString, QString>> publish = dialogForm;
        publish << qMakePair(QStringLiteral("message"), QStringLiteral("Hello & welcome + more"))
                << qMakePair(QStringLiteral("action"), QStringLiteral("publish"));
        // The publish post is url-encoded, unlike the multipart preview, so the page must accept
        // both encodings.
        const Reply published =
            send("POST", QStringLiteral("/connect/prompt_feed.php"), form(publish));
        QCOMPARE(published.status, 302);
        QCOMPARE(published.location, QByteArray("fbconnect:success"));
        // action was appended last, so this turns publish into skip. A skip redirects to cancel
        // and stores nothing, as the single post below confirms.
        publish.last().second = QStringLiteral("skip");
        QCOMPARE(send("POST", QStringLiteral("/connect/prompt_feed.php"), form(publish)).location,
                 QByteArray("fbconnect:cancel"));

        const Reply admin = send("GET", QStringLiteral("/admin/posts"));
        QCOMPARE(admin.status, 200);
        const QJsonArray posts = QJsonDocument::fromJson(admin.body).array();
        QCOMPARE(posts.size(), 1);
        const QJsonObject post = posts.first().toObject();
        QCOMPARE(post.value(QStringLiteral("uid")).toInteger(), 100001);
        QCOMPARE(post.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Hello & welcome + more"));
        // The attachment is stored as the exact JSON text that was sent.
        QCOMPARE(post.value(QStringLiteral("attachment")).toString(), attachment);
    }

    void boundsPerUser()
    {
        SocialNetwork::Config c = config();
        c.limits.postsPerUser = 3;
        c.limits.tokensPerUser = 2;
        c.limits.sessionsPerUser = 2;
        startWith(c);
        SocialStore& store = net->store();
        for (int i = 1; i <= 5; ++i)
            QVERIFY(store.addPost({0, 100001, {}, QString::number(i), {}, {}, 0}));
        QVERIFY(store.addPost({0, 100002, {}, QStringLiteral("other"), {}, {}, 0}));
        QStringList kept;
        for (const auto& post : store.posts(100001))
            kept << post.message;
        // Only the newest three of five posts are kept, newest first. The other user's post is
        // bounded separately.
        QCOMPARE(kept,
                 (QStringList{QStringLiteral("5"), QStringLiteral("4"), QStringLiteral("3")}));
        QCOMPARE(store.posts(100002).size(), 1);

        const QString t1 = net->tokenFor(100001);
        const QString t2 = net->tokenFor(100001);
        const QString t3 = net->tokenFor(100001);
        // The third token pushes out the oldest, t1, while t2 and t3 stay redeemable.
        QVERIFY(!store.redeemToken(t1, net->apiKey()));
        QVERIFY(store.redeemToken(t2, net->apiKey()));
        QVERIFY(store.redeemToken(t3, net->apiKey()));

        QStringList keys;
        for (int i = 0; i < 3; ++i) {
            keys << store.createSession(100001, net->apiKey(), 0).sessionKey;
            // Advances the fake clock so each session gets a different creation time. The third
            // session pushes out keys[0].
            ++clock;
        }
        QVERIFY(!store.session(keys[0]));
        QVERIFY(store.session(keys[1]));
        QVERIFY(store.session(keys[2]));
    }

    void storeSurvivesRestart()
    {
        QTemporaryDir dir;
        SocialNetwork::Config c = config();
        // The data folder does not exist yet, so start must create it for this test to pass.
        c.databasePath = dir.filePath(QStringLiteral("data/social.sqlite"));
        QString sessionKey;
        {
            startWith(c);
            QVERIFY(net->store().addFriendship(100002, 100003));
            sessionKey = net->store().createSession(100002, net->apiKey(), 0).sessionKey;
            QVERIFY(net->store().addPost(
                {0, 100002, QStringLiteral("7"), QStringLiteral("kept"), {}, {}, 0}));
            // Closes the database so the raw file can be read and then reopened.
            net.reset();
        }
        QFile file(c.databasePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Passwords are kept only as salted hashes.
        QVERIFY(!file.readAll().contains("alice-talks"));
        file.close();

        startWith(c);
        QCOMPARE(net->store().schemaVersion(), SocialStore::kSchemaVersion);
        QCOMPARE(net->store().accountCount(), 3); // the demo accounts are not added twice
        // The friendship with 100001 comes from the demo accounts and the one with 100003 from
        // above. The expected list is in ascending uid order.
        QCOMPARE(net->store().friendsOf(100002), (QList<quint64>{100001, 100003}));
        // The session created with expiry 0 is found again after the restart.
        QVERIFY(net->store().session(sessionKey));
        QCOMPARE(net->store().posts().value(0).message, QStringLiteral("kept"));
        QVERIFY(net->store().authenticate(QStringLiteral("alice@example.org"),
                                          QStringLiteral("alice-talks")));
        net.reset();

        // A database from a newer service is left alone.
        {
            // Opens the file once through a bare SocialStore whose clock always returns 0,
            // checking that it still opens before its version is raised.
            SocialStore newer(c.databasePath, [] { return qint64(0); });
            QVERIFY(newer.open());
        }
        {
            // Uses a separate named connection whose block ends before removeDatabase, so no
            // QSqlDatabase object still refers to it.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bump"));
            db.setDatabaseName(c.databasePath);
            QVERIFY(db.open());
            // Raises user_version to 99, which the open below must treat as newer than
            // kSchemaVersion.
            QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 99"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bump"));
        SocialNetwork future(c);
        QVERIFY(!future.open());
        QVERIFY2(future.error().contains(QLatin1String("newer")), qPrintable(future.error()));
    }

    void importAccounts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("accounts and friendships")
            << QByteArray(
                   R"({"accounts":[{"uid":7,"email":"g@example.org","name":"G",)"
                   R"("password":"pw7"},{"uid":8,"email":"h@example.org","password":"pw8"}],)"
                   R"("friendships":[[7,8]]})")
            << true;
        QTest::newRow("not an object") << QByteArray("[1]") << false;
        // An account without a password makes the whole import fail.
        QTest::newRow("account without password")
            << QByteArray(R"({"accounts":[{"uid":7,"email":"g@example.org"}]})") << false;
        // A friendship may only name accounts that exist, and uid 9 is in none.
        QTest::newRow("friend unknown")
            << QByteArray(R"({"accounts":[{"uid":7,"email":"g@example.org","password":"p"}],)"
                          R"("friendships":[[7,9]]})")
            << false;
    }
    void importAccounts()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QString error;
        QCOMPARE(net->network->importAccounts(QJsonDocument::fromJson(json), &error), ok);
        // Success goes with an empty error, and a failure must say why.
        QCOMPARE(error.isEmpty(), ok);
        if (ok) {
            QVERIFY(
                net->store().authenticate(QStringLiteral("h@example.org"), QStringLiteral("pw8")));
            // Account 8 has no name in the JSON, so its e-mail becomes its name.
            QCOMPARE(net->store().account(8)->name, QStringLiteral("h@example.org"));
            QCOMPARE(net->store().friendsOf(7), QList<quint64>{8});
        }
    }
};

// Makes a QCoreApplication, whose event loop the network replies and the local server need.
QTEST_GUILESS_MAIN(TestSocialNetwork)
#include "tst_socialnetwork.moc"
