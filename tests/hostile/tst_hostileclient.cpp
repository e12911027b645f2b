// The client facing hostile servers: a social answer nested beyond reason, voice downloads that
// never end, a chat server that bursts lines, and another program sitting on the automation
// socket's old name.
#include "AlertView.h"
#include "EndlessHttpServer.h"
#include "FBRequest.h"
#include "FBSession.h"
#include "HostileSupport.h"
#include "LocalHttpServer.h"
#include "RpcServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace hostile;

namespace {
// A chat server that answers HELO with an assignment and then whatever the test scripts.
struct HostileChatServer {
    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray afterHelo;

    bool listen()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                client = s;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("HELO: ") || s->property("greeted").toBool())
                        return;
                    s->setProperty("greeted", true);
                    s->write("HELO: 127.0.0.1," + QByteArray::number(server.serverPort()) +
                             ",http://127.0.0.1:1/QuindleWS/Service1.asmx,victim\r\n" + afterHelo);
                });
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
};

struct Client {
    QProcess process;
    QString profile;

    bool start(quint16 chatPort)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(binary("Classes/quindle"),
                      {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(chatPort),
                       QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:1"),
                       QStringLiteral("--profile"), profile, QStringLiteral("--position"),
                       QStringLiteral("59.3293,18.0686"), QStringLiteral("--no-web-engine"),
                       QStringLiteral("--speaker"), profile + QStringLiteral("/speaker.wav")});
        return process.waitForStarted();
    }
    // The exit code of --rpc state, and its answer.
    int state(QJsonObject* answer = nullptr)
    {
        QProcess rpc;
        rpc.start(binary("Classes/quindle"), {QStringLiteral("--profile"), profile,
                                              QStringLiteral("--rpc"), QStringLiteral("state")});
        if (!rpc.waitForFinished(30000))
            return -1;
        if (answer)
            *answer = QJsonDocument::fromJson(rpc.readAllStandardOutput()).object();
        return rpc.exitCode();
    }
    bool waitUntilRunning()
    {
        return QTest::qWaitFor([this] { return state() == 0; }, 30000);
    }
    // Started, answering on its automation socket, and given its user id by the server.
    bool joinWelcomed(quint16 chatPort)
    {
        return start(chatPort) && waitUntilRunning() && waitUntilWelcomed();
    }
    // Until the hostile server's HELO answer has given the client its user id.
    bool waitUntilWelcomed()
    {
        return QTest::qWaitFor(
            [this] {
                QJsonObject answer;
                state(&answer);
                return answer.value(QStringLiteral("userId")).toString() == QLatin1String("victim");
            },
            30000);
    }
    ~Client()
    {
        process.terminate();
        if (!process.waitForFinished(15000))
            process.kill();
        process.waitForFinished(5000);
    }
};

struct Outcome : FBRequestDelegate {
    std::optional<FBError> error;
    bool loaded = false;
    void requestDidFailWithError(FBRequest*, const FBError& e) override { error = e; }
    void requestDidLoad(FBRequest*, const FBResponseValue&) override { loaded = true; }
};
} // namespace

class TestHostileClient : public QObject {
    Q_OBJECT
private slots:
    void deeplyNestedAnswerFailsTheRequest()
    {
        // 100,000 levels, about 700 KB: once enough to overflow the stack.
        LocalHttpServer api;
        QVERIFY(api.listen());
        const int depth = 100000;
        LocalHttpServer::Reply reply;
        reply.contentType = "text/xml";
        reply.body = QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
        api.route("/restserver.php", reply);

        QNetworkAccessManager network;
        FBEnvironment env;
        env.network = &network;
        env.hosts.api = QStringLiteral("127.0.0.1:%1").arg(api.port());
        FBSession session(QStringLiteral("K"), QStringLiteral("SECRET"), std::nullopt, env);
        Outcome outcome;
        FBRequest::requestWithSession(&session, &outcome)
            ->call(QStringLiteral("facebook.auth.getSession"),
                   {{QStringLiteral("auth_token"), QStringLiteral("t")}});
        QTRY_VERIFY_WITH_TIMEOUT(outcome.error || outcome.loaded, 30000);
        QVERIFY(outcome.error);
        QVERIFY2(outcome.error->localizedDescription().contains(QStringLiteral("nested deeper")),
                 qPrintable(outcome.error->localizedDescription()));
    }

    void endlessVoiceDownloadsStayBounded()
    {
        EndlessHttpServer media(EndlessHttpServer::Mode::Flood);
        QVERIFY(media.listen());
        HostileChatServer chat;
        for (int i = 0; i < 200; ++i)
            chat.afterHelo += "GOT: " + media.url("/m" + QByteArray::number(i) + ".wav") + "\r\n";
        QVERIFY(chat.listen());
        QTemporaryDir dir;
        Client client;
        client.profile = dir.path();
        QVERIFY(client.start(chat.server.serverPort()));
        QVERIFY(client.waitUntilRunning());
        // Downloads end at their size limit and the queue moves on, a few at a time.
        QVERIFY(QTest::qWaitFor([&] { return media.connectionsSeen() >= 9; }, 90000));
        QVERIFY2(media.maxOpenConnections() <= 3,
                 qPrintable(QString::number(media.maxOpenConnections())));
        QCOMPARE(client.state(), 0);
        // Far below what 200 endless downloads would have taken.
        const qint64 kb = residentKb(client.process.processId());
        QVERIFY2(kb > 0 && kb < 400 * 1024, qPrintable(QString::number(kb)));
    }

    void aBurstOfLinesLeavesTheClientResponsive()
    {
        HostileChatServer chat;
        QByteArray burst;
        for (int i = 0; i < 100000; ++i)
            burst +=
                i % 4 == 3
                    ? QByteArray("GOT: http://127.0.0.1:1/x" + QByteArray::number(i) + ".wav\r\n")
                    : QByteArray("STAT: " + QByteArray::number(i % 50) + ",9,x,0,1\r\n");
        QVERIFY(chat.listen());
        QTemporaryDir dir;
        Client client;
        client.profile = dir.path();
        QVERIFY(client.joinWelcomed(chat.server.serverPort()));
        chat.client->write(burst);
        // While the burst is read, the automation socket still answers.
        for (int i = 0; i < 3; ++i) {
            QJsonObject answer;
            QCOMPARE(client.state(&answer), 0);
            QCOMPARE(answer.value(QStringLiteral("userId")).toString(), QStringLiteral("victim"));
        }
    }

    void aFloodOfServerMessagesWaitsInABoundedQueue()
    {
        // Every MSG line used to open a window of its own: thousands froze the client.
        HostileChatServer chat;
        constexpr int kMessages = 5000;
        QByteArray flood;
        for (int i = 0; i < kMessages; ++i)
            flood += "MSG: flood " + QByteArray::number(i) + "\r\n";
        QVERIFY(chat.listen());
        QTemporaryDir dir;
        Client client;
        client.profile = dir.path();
        QVERIFY(client.joinWelcomed(chat.server.serverPort()));
        chat.client->write(flood);
        QJsonObject answer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return client.state(&answer) == 0 &&
                       answer.value(QStringLiteral("alertsTotal")).toInteger() >= kMessages;
            },
            60000));
        // One shown, a bounded number waiting, the rest counted as dropped; nothing is lost
        // silently and the log of alerts stays bounded too.
        const qint64 waiting = answer.value(QStringLiteral("alertsWaiting")).toInteger();
        const qint64 dropped = answer.value(QStringLiteral("alertsDropped")).toInteger();
        QVERIFY(waiting <= AlertLog::kMaxWaiting);
        QCOMPARE(waiting + dropped + 1, qint64(kMessages));
        QVERIFY(answer.value(QStringLiteral("alerts")).toArray().size() <= AlertLog::kMaxEntries);
    }

    void anotherProgramOnTheOldSocketNameChangesNothing()
    {
        QTemporaryDir dir;
        Client client;
        client.profile = dir.filePath(QStringLiteral("profile"));
        QVERIFY(QDir().mkpath(client.profile));
        // The name the socket once had, predictable from the profile path, taken first.
        const QByteArray key = QDir(client.profile).absolutePath().toUtf8();
        const QString oldName =
            QStringLiteral("quindle-") +
            QString::fromLatin1(
                QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
        QLocalServer squatter;
        QLocalServer::removeServer(oldName);
        QVERIFY(squatter.listen(oldName));
        int knocks = 0;
        connect(&squatter, &QLocalServer::newConnection, this, [&] { ++knocks; });

        HostileChatServer chat;
        QVERIFY(chat.listen());
        QVERIFY(client.start(chat.server.serverPort()));
        QVERIFY(client.waitUntilRunning());
        QJsonObject answer;
        QCOMPARE(client.state(&answer), 0);
        QVERIFY(answer.contains(QStringLiteral("connected")));
        QCOMPARE(knocks, 0);
        QCOMPARE(client.process.state(), QProcess::Running);
        // The socket sits in a folder closed to everyone else.
        const QString name = RpcServer::serverNameFor(client.profile);
        QVERIFY(QFileInfo::exists(name));
        QCOMPARE(QFileInfo(QFileInfo(name).absolutePath()).permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                      QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        // And what the profile keeps is the user's alone.
        for (const QString& file : QDir(client.profile).entryList(QDir::Files)) {
            if (file.endsWith(QLatin1String(".wav")))
                continue;
            QVERIFY2(!(QFileInfo(QDir(client.profile).filePath(file)).permissions() &
                       (QFile::ReadOther | QFile::ReadGroup)),
                     qPrintable(file));
        }
    }
};

QTEST_MAIN(TestHostileClient)
#include "tst_hostileclient.moc"
