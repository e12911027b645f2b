/*
 * Drives FBRequest end to end over loopback HTTP. Most tests send signed calls to a
 * LocalSocialNetwork and check both the delegate's callbacks and the call the network recorded,
 * while LocalHttpServer supplies canned replies for odd status codes, bad XML, slow answers and
 * dropped connections. init() starts both servers and a fresh QNetworkAccessManager for each test,
 * and each session points its API host at one of them through FBEnvironment. Recorder collects
 * callbacks in order so a test can compare the exact event sequence, and the QTRY_ macros spin the
 * event loop until a request has ended.
 */
#include "FBRequest.h"
#include "FBSession.h"
#include "LocalHttpServer.h"
#include "LocalSocialNetwork.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {
using Params = QMap<QString, QString>;
using V = FBResponseValue;

// Delegate that logs each callback by name and keeps the last loaded value and error. It can also
// drop the request's owning pointer from inside requestDidLoad, to show that a request may be
// released during its own callback.
struct Recorder : FBRequestDelegate {
    QStringList events;
    V result;
    std::optional<FBError> error;
    std::shared_ptr<FBRequest>* releaseOnLoad = nullptr;

    void requestLoading(FBRequest* r) override
    {
        QVERIFY(r->loading() == false); // the transfer starts right after
        events << QStringLiteral("loading");
    }
    void requestDidReceiveResponse(FBRequest*, const UrlResponse&) override
    {
        events << QStringLiteral("response");
    }
    void requestDidLoad(FBRequest* r, const V& value) override
    {
        QVERIFY(!r->loading());
        events << QStringLiteral("load");
        result = value;
        // Resetting the shared_ptr here can free the request while it is still delivering this
        // callback; delegateReleasesRequestWhileLoaded depends on that being allowed.
        if (releaseOnLoad)
            releaseOnLoad->reset();
    }
    void requestDidFailWithError(FBRequest*, const FBError& e) override
    {
        events << QStringLiteral("fail");
        error = e;
    }
    void requestWasCancelled(FBRequest*) override { events << QStringLiteral("cancelled"); }
    // A request has ended once load, fail or cancelled was seen, and tests wait on this.
    bool ended() const
    {
        return events.contains(QLatin1String("load")) || events.contains(QLatin1String("fail")) ||
               events.contains(QLatin1String("cancelled"));
    }
};

// The application secret the local network checks signatures against; the "WRONG" row in
// errorDocuments shows that any other value is refused.
const QString kAppSecret = SocialNetwork::kDefaultApiSecret;
} // namespace

// Requests against the service's social network over loopback HTTP; answers that no network
// would give come from a scripted server.
class TestFBService : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<LocalSocialNetwork> m_net;
    std::unique_ptr<LocalHttpServer> m_scripted;
    std::unique_ptr<QNetworkAccessManager> m_network;

    // A session on the local social network that uses the real clock unless a test passes its own,
    // and starts without begin(), so it is not connected.
    std::unique_ptr<FBSession> session(const QString& appSecret = kAppSecret,
                                       FBClock clock = FBSystemTime)
    {
        FBEnvironment env;
        env.network = m_network.get();
        env.clock = clock;
        env.hosts.api = m_net->host();
        return std::make_unique<FBSession>(m_net->apiKey(), appSecret, std::nullopt, env);
    }
    // A session on the scripted server, whose /restserver.php answers as routed.
    std::unique_ptr<FBSession> scriptedSession(const LocalHttpServer::Reply& reply)
    {
        // The route is set before the session exists, so the first request already gets this
        // reply; the API host is the scripted server's loopback address and port.
        m_scripted->route("/restserver.php", reply);
        FBEnvironment env;
        env.network = m_network.get();
        env.hosts.api = QStringLiteral("127.0.0.1:%1").arg(m_scripted->port());
        return std::make_unique<FBSession>(m_net->apiKey(), kAppSecret, std::nullopt, env);
    }
    // A user with a live session on the network; its key and secret.
    SocialStore::Session userSession(quint64 uid, const QList<quint64>& friends = {})
    {
        // tokenFor runs for the user and for each friend before addFriendship links them. The
        // returned session's key and secret are what tests pass to begin().
        m_net->tokenFor(uid);
        for (quint64 f : friends) {
            m_net->tokenFor(f);
            m_net->store().addFriendship(uid, f);
        }
        return m_net->store().createSession(uid, m_net->apiKey(), 0);
    }

private slots:
    void init()
    {
        m_net = std::make_unique<LocalSocialNetwork>();
        QVERIFY(m_net->start());
        m_scripted = std::make_unique<LocalHttpServer>();
        QVERIFY(m_scripted->listen());
        m_network = std::make_unique<QNetworkAccessManager>();
    }
    void cleanup()
    {
        // Released in reverse order of creation, the network manager before the servers it sends
        // to.
        m_network.reset();
        m_scripted.reset();
        m_net.reset();
    }

    // Exchanges a token issued for 4242 for a session. The answer's session_key must name a stored
    // session of that user, its expires must equal the stored expiry and lie in the future, and it
    // carries no secret.
    void getSession()
    {
        const QString token = m_net->tokenFor(4242);
        auto s = session();
        Recorder r;
        // Nobody but the transfer keeps the request alive.
        FBRequest::requestWithSession(s.get(), &r)
            ->call(QStringLiteral("facebook.auth.getSession"),
                   {{QStringLiteral("auth_token"), token}});
        QTRY_VERIFY(r.ended());
        // Loading, then the HTTP response, then the parsed value, each exactly once.
        QCOMPARE(r.events, (QStringList{QStringLiteral("loading"), QStringLiteral("response"),
                                        QStringLiteral("load")}));
        QVERIFY2(r.result.isMap(), qPrintable(r.result.debugString()));
        const QString key = r.result.value(QStringLiteral("session_key")).toString();
        const auto stored = m_net->store().session(key);
        QVERIFY(stored);
        QCOMPARE(stored->uid, quint64(4242));
        QCOMPARE(r.result.value(QStringLiteral("uid")).toString(), QStringLiteral("4242"));
        QCOMPARE(r.result.value(QStringLiteral("expires")).toString(),
                 QString::number(stored->expires));
        QVERIFY(stored->expires > qint64(FBSystemTime()));
        QVERIFY(!r.result.contains(QStringLiteral("secret")));

        // The network recorded one POST to /social/restserver.php carrying the library's user
        // agent and a multipart body with kStringBoundary; getSession sends no call_id.
        QCOMPARE(m_net->calls.size(), 1);
        const SocialNetwork::Call& call = m_net->calls.first();
        QCOMPARE(call.errorCode, 0);
        QCOMPARE(call.httpMethod, QByteArray("POST"));
        QCOMPARE(call.path, QByteArray("/social/restserver.php"));
        QCOMPARE(call.headers.value("user-agent"), kUserAgent);
        QCOMPARE(call.headers.value("content-type"),
                 "multipart/form-data; boundary=" + kStringBoundary);
        QVERIFY(!call.params.contains(QStringLiteral("call_id")));
    }

    void friendsGet_data()
    {
        QTest::addColumn<QString>("sessionSecret");
        QTest::addColumn<QList<quint64>>("friends");
        QTest::newRow("signed with the session secret")
            << QStringLiteral("session") << QList<quint64>{11, 22};
        QTest::newRow("signed with the application secret") << QString() << QList<quint64>{11};
        QTest::newRow("no friends") << QStringLiteral("session") << QList<quint64>{};
    }
    // Two friends.get calls go out back to back on one session whose clock never moves. Both must
    // succeed and list the friends in the order they were added, and only a session begun with its
    // secret sends ss=1.
    void friendsGet()
    {
        QFETCH(QString, sessionSecret);
        QFETCH(QList<quint64>, friends);
        const SocialStore::Session user = userSession(7, friends);
        // A clock that stands still: calls within one millisecond still need growing call ids.
        auto s = session(kAppSecret, [] { return 1700000000.0; });
        // A null sessionSecret row begins without a secret, so the application secret signs the
        // calls.
        s->begin(7, user.sessionKey,
                 sessionSecret.isNull() ? std::nullopt : std::optional(user.secret), {});
        Recorder first;
        Recorder second;
        const Params query{
            {QStringLiteral("query"), QStringLiteral("select uid from user where uid == 7")}};
        FBRequest::requestWithSession(s.get(), &first)
            ->call(QStringLiteral("facebook.friends.get"), query);
        FBRequest::requestWithSession(s.get(), &second)
            ->call(QStringLiteral("facebook.friends.get"), query);
        QTRY_VERIFY(first.ended() && second.ended());
        for (Recorder* r : {&first, &second}) {
            QVERIFY2(!r->error, r->error ? qPrintable(r->error->localizedDescription()) : "");
            QVERIFY(r->result.isList());
            QCOMPARE(r->result.size(), friends.size());
            for (int i = 0; i < friends.size(); ++i)
                QCOMPARE(r->result.at(i).value(QStringLiteral("uid")).toString(),
                         QString::number(friends[i]));
        }
        // Only the first recorded call is checked. Without a session secret no ss is sent, and
        // value() gives a null string.
        QCOMPARE(m_net->calls.first().params.value(QStringLiteral("ss")),
                 sessionSecret.isNull() ? QString() : QStringLiteral("1"));
    }

    // Each row provokes one error document from the network. The delegate's error must take the
    // host as its domain, the document's code, and its message as the description.
    void errorDocuments_data()
    {
        QTest::addColumn<QString>("appSecret");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("sessionKey");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // sessionKey "live" stands for a session the network knows.
        QTest::newRow("bad signature")
            << QStringLiteral("WRONG") << QStringLiteral("facebook.friends.get")
            << QStringLiteral("live") << SocialNetwork::kIncorrectSignature
            << QStringLiteral("Incorrect signature");
        QTest::newRow("unknown method")
            << kAppSecret << QStringLiteral("facebook.nothing.here") << QStringLiteral("live")
            << SocialNetwork::kUnknownMethod << QStringLiteral("Unknown method");
        QTest::newRow("unknown session")
            << kAppSecret << QStringLiteral("facebook.friends.get") << QStringLiteral("stale")
            << SocialNetwork::kInvalidSession
            << QStringLiteral("Session key invalid or no longer valid");
        // A null sessionKey leaves the session unconnected, so getSession goes out with the
        // made-up token "x" and the network rejects it.
        QTest::newRow("unknown token")
            << kAppSecret << QStringLiteral("facebook.auth.getSession") << QString()
            << SocialNetwork::kInvalidParameter << QStringLiteral("Invalid parameter");
    }
    void errorDocuments()
    {
        QFETCH(QString, appSecret);
        QFETCH(QString, method);
        QFETCH(QString, sessionKey);
        QFETCH(int, code);
        QFETCH(QString, message);
        const SocialStore::Session user = userSession(9);
        auto s = session(appSecret);
        // "live" is swapped for the user's real session key; any other key is begun as it is, and
        // the network does not know it.
        if (!sessionKey.isNull())
            s->begin(9, sessionKey == QLatin1String("live") ? user.sessionKey : sessionKey,
                     std::nullopt, {});
        Recorder r;
        FBRequest::requestWithSession(s.get(), &r)
            ->call(method, {{QStringLiteral("auth_token"), QStringLiteral("x")}});
        QTRY_VERIFY(r.ended());
        QCOMPARE(r.events.last(), QStringLiteral("fail"));
        QVERIFY(r.error);
        // An error document takes the host the request went to as its domain.
        QCOMPARE(r.error->domain, QStringLiteral("127.0.0.1"));
        QCOMPARE(r.error->code, code);
        QCOMPARE(r.error->localizedDescription(), message);
        // The request arguments echoed in the error arrive in userInfo as a list of key/value
        // entries, and the first is api_key.
        const V args = r.error->userInfo.value(kFBErrorRequestArgsKey);
        QVERIFY(args.isList());
        QVERIFY(args.size() > 0);
        QCOMPARE(args.at(0).value(QStringLiteral("key")).toString(), QStringLiteral("api_key"));
    }

    // The body is parsed whatever the HTTP status: a 500 with a valid document still loads, and a
    // well-formed error_response fails under the host domain with its code.
    void answersReadWhateverTheStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        // An error document with no error_msg and an empty request_args list leaves userInfo
        // empty.
        QTest::newRow("error without message: no details")
            << 200
            << QByteArray("<error_response><error_code>5</error_code><request_args "
                          "list=\"true\"/></error_response>")
            << "fail"
            << "127.0.0.1" << 5;
        // Unparsable or empty bodies fail in kFBXMLErrorDomain; a code of -1 tells the test not to
        // check the code.
        QTest::newRow("malformed xml")
            << 200 << QByteArray("<r><a></r>") << "fail" << kFBXMLErrorDomain << -1;
        QTest::newRow("empty body") << 200 << QByteArray() << "fail" << kFBXMLErrorDomain << -1;
        QTest::newRow("status not examined")
            << 500 << QByteArray("<r>fine</r>") << "load" << QString() << 0;
    }
    void answersReadWhateverTheStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(QString, domain);
        QFETCH(int, code);
        // Every request to the scripted server gets this status and body as text/xml.
        auto s = scriptedSession({status, "text/xml", body, {}, 0, false});
        Recorder r;
        FBRequest::requestWithSession(s.get(), &r)
            ->call(QStringLiteral("facebook.auth.getSession"));
        QTRY_VERIFY(r.ended());
        QCOMPARE(r.events.last(), outcome);
        if (outcome == QLatin1String("fail")) {
            QCOMPARE(r.error->domain, domain);
            if (code >= 0)
                QCOMPARE(r.error->code, code);
            if (domain == QLatin1String("127.0.0.1"))
                QVERIFY(r.error->userInfo.isEmpty());
        } else {
            QCOMPARE(r.result.toString(), QStringLiteral("fine"));
        }
    }

    void networkFailure_data()
    {
        QTest::addColumn<bool>("closedPort");
        QTest::newRow("nothing listens") << true;
        QTest::newRow("connection dropped") << false;
    }
    void networkFailure()
    {
        QFETCH(bool, closedPort);
        FBEnvironment env;
        env.network = m_network.get();
        if (closedPort) {
            // The listener exists only to find a free port and is closed when this block ends, so
            // the request meets a port where nothing listens.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            env.hosts.api = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
        } else {
            // For the "connection dropped" row, the last reply field is set so that the server
            // cuts the connection instead of answering.
            m_scripted->route("/restserver.php", {200, "text/xml", "", {}, 0, true});
            env.hosts.api = QStringLiteral("127.0.0.1:%1").arg(m_scripted->port());
        }
        FBSession s(m_net->apiKey(), kAppSecret, std::nullopt, env);
        Recorder r;
        FBRequest::requestWithSession(&s, &r)->call(QStringLiteral("facebook.auth.getSession"));
        QTRY_VERIFY(r.ended());
        // A transport failure skips the response callback: loading is followed straight by fail,
        // in kFBNetworkErrorDomain, with a nonzero code and a readable message.
        QCOMPARE(r.events, (QStringList{QStringLiteral("loading"), QStringLiteral("fail")}));
        QCOMPARE(r.error->domain, kFBNetworkErrorDomain);
        QVERIFY(r.error->code != 0);
        QVERIFY(!r.error->localizedDescription().isEmpty());
    }

    // The scripted answer is held back, so the request is still loading when cancel() runs after
    // the server has seen it. cancel() reports cancelled at once, a second cancel() reports
    // nothing, and afterwards the test's pointer is the last owner.
    void cancelRunningTransfer()
    {
        auto s = scriptedSession({200, "text/xml", "<r>late</r>", {}, 3000, false});
        Recorder r;
        auto request = FBRequest::requestWithSession(s.get(), &r);
        request->call(QStringLiteral("facebook.auth.getSession"));
        QVERIFY(request->loading());
        QTRY_COMPARE(m_scripted->requests().size(), 1);
        request->cancel();
        QVERIFY(!request->loading());
        QCOMPARE(r.events, (QStringList{QStringLiteral("loading"), QStringLiteral("cancelled")}));
        request->cancel(); // a second cancel has nothing to stop
        QCOMPARE(r.events.size(), 2);
        std::weak_ptr<FBRequest> weak = request;
        request.reset();
        QVERIFY(weak.expired());
    }

    // The delegate drops the only owning pointer inside requestDidLoad; the load must still
    // complete, and the request is freed afterwards.
    void delegateReleasesRequestWhileLoaded()
    {
        auto s = scriptedSession({200, "text/xml", "<r>x</r>", {}, 0, false});
        Recorder r;
        auto request = FBRequest::requestWithSession(s.get(), &r);
        std::weak_ptr<FBRequest> weak = request;
        r.releaseOnLoad = &request;
        request->call(QStringLiteral("facebook.auth.getSession"));
        QTRY_VERIFY(r.ended());
        QCOMPARE(r.events.last(), QStringLiteral("load"));
        QVERIFY(weak.expired());
    }

    void sessionGoesWhileRequestRuns()
    {
        // The session is destroyed while the delayed answer is still pending, and the request must
        // still load.
        auto s = scriptedSession({200, "text/xml", "<r>x</r>", {}, 100, false});
        Recorder r;
        FBRequest::requestWithSession(s.get(), &r)
            ->call(QStringLiteral("facebook.auth.getSession"));
        s.reset();
        QTRY_VERIFY(r.ended());
        QCOMPARE(r.events.last(), QStringLiteral("load"));
    }

    // A video upload goes to hosts.videoApi, pointed here at the local network so the call is
    // recorded. The raw bytes (a NUL, 0x01, CRLF, "--" and 0xff) must arrive unchanged as one file
    // part named "data" typed content/unknown, alongside the title field.
    void bytesUploaded()
    {
        const SocialStore::Session user = userSession(9);
        const QByteArray bytes("\x00\x01\r\n--\xff", 7);
        FBEnvironment env;
        env.network = m_network.get();
        env.hosts.api = m_net->host();
        env.hosts.videoApi = m_net->host();
        FBSession video(m_net->apiKey(), kAppSecret, std::nullopt, env);
        video.begin(9, user.sessionKey, user.secret, {});
        Recorder r2;
        FBRequest::requestWithSession(&video, &r2)
            ->call(QStringLiteral("facebook.video.upload"),
                   {{QStringLiteral("title"), QStringLiteral("t")}}, bytes);
        QTRY_VERIFY(r2.ended());
        QCOMPARE(m_net->calls.size(), 1);
        const SocialNetwork::Call& call = m_net->calls.first();
        QCOMPARE(call.files.size(), 1);
        QCOMPARE(call.files.first().filename, QStringLiteral("data"));
        QCOMPARE(call.files.first().contentType, QByteArray("content/unknown"));
        QCOMPARE(call.files.first().data, bytes);
        QCOMPARE(call.params.value(QStringLiteral("title")), QStringLiteral("t"));
        // Signed correctly; the network just does not offer the method.
        QCOMPARE(r2.error->code, SocialNetwork::kUnknownMethod);
    }

    // post() to a full URL sends a GET with the params in the query, unsigned and joined to the
    // URL's own app=1. With generate_session_secret set, the answer carries a session key and the
    // matching stored secret.
    void sessionProxyGet()
    {
        const QString token = m_net->tokenFor(31);
        const QString note = QStringLiteral("a b&c=d+e");
        auto s = session();
        Recorder r;
        FBRequest::requestWithSession(s.get(), &r)
            ->post(m_net->baseUrl() + QStringLiteral("/session_proxy?app=1"),
                   {{QStringLiteral("auth_token"), token},
                    {QStringLiteral("generate_session_secret"), QStringLiteral("1")},
                    {QStringLiteral("note"), note}});
        QTRY_VERIFY(r.ended());
        QVERIFY2(!r.error, r.error ? qPrintable(r.error->localizedDescription()) : "");
        const auto stored =
            m_net->store().session(r.result.value(QStringLiteral("session_key")).toString());
        QVERIFY(stored);
        QCOMPARE(stored->uid, quint64(31));
        QCOMPARE(r.result.value(QStringLiteral("secret")).toString(), stored->secret);
        const SocialNetwork::Call& call = m_net->calls.first();
        QCOMPARE(call.httpMethod, QByteArray("GET"));
        QCOMPARE(call.params.value(QStringLiteral("auth_token")), token);
        // Values with reserved characters arrive whole.
        QCOMPARE(call.params.value(QStringLiteral("note")), note);
        QCOMPARE(call.params.value(QStringLiteral("app")), QStringLiteral("1"));
        QVERIFY(!call.params.contains(QStringLiteral("sig")));
        QCOMPARE(call.headers.value("user-agent"), kUserAgent);
    }
};

QTEST_GUILESS_MAIN(TestFBService)
#include "tst_fbservice.moc"
