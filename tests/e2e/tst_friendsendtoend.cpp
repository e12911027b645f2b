// Three quindle processes on the friends channel against quindle-service and its social network:
// Bruno talks and shares a photo; Alice, his friend, hears and sees them; Chloe, a stranger to
// him, gets nothing. Each client logs in with a session stored in its profile, as after an
// earlier login, and is driven through its automation interface.
#include "SocialNetwork.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {
// Timeout in milliseconds for each QTest::qWaitFor poll below; every wait gets the full 30 s on
// its own, so a slow step does not shorten the time left for the next.
constexpr int kWait = 30000;

// Path of a built program: QUINDLE_BUILD_DIR, a slash, then the relative path; with the variable
// unset the result starts at "/".
QString binary(const char* relative)
{
    return qEnvironmentVariable("QUINDLE_BUILD_DIR") + QLatin1Char('/') +
           QString::fromLatin1(relative);
}

// A 16-bit mono 8000 Hz WAVE of a steady tone.
QByteArray toneWave(double seconds)
{
    // At 8000 frames a second, 4.0 s gives 32000 frames and a 64000-byte sample buffer; the loop
    // writes both bytes of every frame, so no uninitialized byte is left.
    const int frames = int(seconds * 8000);
    QByteArray pcm(frames * 2, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        // A 440 Hz sine at amplitude 10000, inside the qint16 range, split into its low byte first
        // and high byte second, the byte order WAVE samples use.
        const auto v = qint16(10000 * std::sin(2 * M_PI * 440 * i / 8000.0));
        pcm[2 * i] = char(v & 0xff);
        pcm[2 * i + 1] = char((v >> 8) & 0xff);
    }
    // u32 and u16 emit little-endian integers, the byte order of every RIFF header field.
    auto u32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xff);
        return b;
    };
    auto u16 = [](quint16 v) -> QByteArray {
        return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8));
    };
    // RIFF size is 36 plus the sample bytes (4 for "WAVE", 24 for the fmt chunk, 8 for the data
    // chunk header); fmt says PCM format 1, one channel, 8000 Hz, 16000 bytes a second (8000 × 2),
    // block align 2 and 16 bits, so the samples begin at byte 44.
    return QByteArray("RIFF") + u32(36 + quint32(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) +
           u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16) + "data" + u32(quint32(pcm.size())) +
           pcm;
}

// One running quindle instance and its profile directory; rpc addresses the instance only through
// that profile path.
struct Client {
    QProcess process;
    QString profile;

    // Starts a separate short-lived quindle with the same --profile, --rpc and the command, waits
    // up to 20 s and parses its standard output as one JSON object; output that is not a JSON
    // object gives an empty object, whose keys read as undefined (false as a bool, 0 as an int).
    QJsonObject rpc(const QStringList& command)
    {
        QProcess p;
        p.start(binary("Classes/quindle"),
                QStringList{QStringLiteral("--profile"), profile, QStringLiteral("--rpc")} +
                    command);
        p.waitForFinished(20000);
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }
    // One field of the reply to "state"; each call is a new process, so polling it inside qWaitFor
    // reads fresh state every time.
    QJsonValue state(const char* key)
    {
        return rpc({QStringLiteral("state")}).value(QLatin1String(key));
    }
};
} // namespace

class TestFriendsEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void onlyTheFriendHearsAndSees()
    {
        // The data directory, the WAVE and PNG inputs, the profiles and the speaker files all live
        // under this directory, which is removed when the test returns.
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));

        // The demo accounts (Alice is friends with Bruno and Chloe, who do not know each other)
        // and a session for each, as earlier logins would have left them.
        QMap<quint64, SocialStore::Session> sessions;
        {
            SocialNetwork::Config config;
            config.databasePath = QDir(data).filePath(QStringLiteral("social.sqlite"));
            // The network is opened and destroyed inside this block, before quindle-service starts
            // with --data-dir on the same directory; the test relies on the service finding these
            // accounts and sessions in social.sqlite there.
            SocialNetwork network(config);
            QVERIFY2(network.open(), qPrintable(network.error()));
            // The data directory is new, so the demo accounts are always added.
            network.addDemoAccountsIfEmpty();
            // One session per demo uid, tied to config.apiKey and valid for an hour from now; the
            // sessions map hands each one to the matching client's profile below.
            for (quint64 uid : {100001, 100002, 100003})
                sessions.insert(
                    uid, network.store().createSession(uid, config.apiKey,
                                                       QDateTime::currentSecsSinceEpoch() + 3600));
        }

        QProcess service;
        // The service's error output goes to the test's own, while its standard output stays
        // readable for the port line.
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(binary("Service/quindle-service"),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("--data-dir"), data});
        QVERIFY(service.waitForStarted());
        QVERIFY(service.waitForReadyRead(10000));
        // The first line the service writes must hold four space-separated fields; the second is
        // taken as the chat port and the fourth as the HTTP port for every client.
        const QList<QByteArray> ports = service.readLine().trimmed().split(' ');
        QCOMPARE(ports.size(), 4);
        const QString chat = QString::fromLatin1(ports[1]);
        const QString http = QString::fromLatin1(ports[3]);

        const QString mic = dir.filePath(QStringLiteral("mic.wav"));
        QFile micFile(mic);
        QVERIFY(micFile.open(QIODevice::WriteOnly));
        // Four seconds of tone, longer than the 1.5 s of talking below.
        micFile.write(toneWave(4.0));
        micFile.close();
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        const QString camera = dir.filePath(QStringLiteral("camera.png"));
        // A solid blue 64×48 PNG, passed to Bruno as his --camera file.
        QVERIFY(picture.save(camera));

        Client alice, bruno, chloe;
        const QString aliceSpeaker = dir.filePath(QStringLiteral("alice.wav"));
        const QString chloeSpeaker = dir.filePath(QStringLiteral("chloe.wav"));
        // Returns whether the process started instead of asserting, because a QVERIFY inside a
        // lambda would only return from the lambda and not end the test.
        auto startClient = [&](Client& c, const char* name, quint64 uid, const QString& position,
                               const QStringList& devices) {
            c.profile = dir.filePath(QString::fromLatin1(name));
            QDir().mkpath(c.profile);
            {
                // The uid, session key, secret and expiry are written and synchronized before the
                // process is started on this profile, so they are in place from its first moment.
                UserDefaults defaults(c.profile + QStringLiteral("/settings.ini"));
                const SocialStore::Session& s = sessions[uid];
                defaults.setInteger(qint64(uid), QStringLiteral("FBUserId"));
                defaults.setString(s.sessionKey, QStringLiteral("FBSessionKey"));
                defaults.setString(s.secret, QStringLiteral("FBSessionSecret"));
                // The expiry goes in as a UTC QDateTime made from the session's epoch seconds.
                defaults.setObject(QDateTime::fromSecsSinceEpoch(s.expires).toUTC(),
                                   QStringLiteral("FBSessionExpires"));
                // On the friends channel from the start, reaching 2 km.
                defaults.setInteger(-1, QStringLiteral("channel"));
                defaults.setString(QStringLiteral("Facebook"), QStringLiteral("text_channel"));
                defaults.setObject(20.0, QStringLiteral("range"));
                defaults.synchronize();
            }
            // The chat port is passed as host:port, the service and social endpoints as http URLs
            // on the HTTP port (the social one under /social), then --no-web-engine and the
            // client's own device flags.
            c.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            c.process.start(
                binary("Classes/quindle"),
                QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.1:") + chat,
                            QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:") + http,
                            QStringLiteral("--social"),
                            QStringLiteral("http://127.0.0.1:") + http + QStringLiteral("/social"),
                            QStringLiteral("--profile"), c.profile, QStringLiteral("--position"),
                            position, QStringLiteral("--no-web-engine")} +
                    devices);
            return c.process.waitForStarted();
        };
        // A few dozen metres apart.
        QVERIFY(startClient(bruno, "bruno", 100002, QStringLiteral("59.3293,18.0686"),
                            {QStringLiteral("--mic"), mic, QStringLiteral("--camera"), camera}));
        // Alice gets only a speaker file; whatever she plays ends up in alice.wav, which the test
        // measures later.
        QVERIFY(startClient(alice, "alice", 100001, QStringLiteral("59.3295,18.0690"),
                            {QStringLiteral("--speaker"), aliceSpeaker}));
        QVERIFY(startClient(chloe, "chloe", 100003, QStringLiteral("59.3296,18.0692"),
                            {QStringLiteral("--speaker"), chloeSpeaker}));

        // Each has logged in and told the server who his friends are.
        for (Client* c : {&alice, &bruno, &chloe}) {
            // Each client gets up to kWait to report facebookSent; friend and peer counts are
            // compared only after all three did.
            QVERIFY(QTest::qWaitFor([&] { return c->state("facebookSent").toBool(); }, kWait));
            QVERIFY(c->state("channelFilter").toString().startsWith(QLatin1String("Facebook")));
        }
        // Alice counts both others as friends and Bruno only Alice; Chloe's count is not checked.
        QCOMPARE(alice.state("facebookFriends").toInt(), 2);
        QCOMPARE(bruno.state("facebookFriends").toInt(), 1);
        // Peers are the friends in range: Bruno reaches Alice only, Alice reaches both.
        QVERIFY(QTest::qWaitFor([&] { return bruno.state("peers").toInt() == 1; }, kWait));
        QVERIFY(QTest::qWaitFor([&] { return alice.state("peers").toInt() == 2; }, kWait));
        // Chloe has a single peer although Bruno is also within a few dozen metres of her.
        QVERIFY(QTest::qWaitFor([&] { return chloe.state("peers").toInt() == 1; }, kWait));
        // Talking is only attempted once Bruno's client reports talkEnabled.
        QVERIFY(QTest::qWaitFor([&] { return bruno.state("talkEnabled").toBool(); }, kWait));

        QVERIFY(
            bruno.rpc({QStringLiteral("talk-start")}).value(QStringLiteral("talking")).toBool());
        // Between talk-start and talk-stop 1.5 s of the tone is taken; each rpc answers with the
        // talking flag the command left behind.
        QTest::qWait(1500);
        QVERIFY(
            !bruno.rpc({QStringLiteral("talk-stop")}).value(QStringLiteral("talking")).toBool());
        QVERIFY(QTest::qWaitFor([&] { return !alice.state("lastAudioUrl").isNull(); }, kWait));
        // 44 bytes is a PCM WAVE holding only its fmt and data headers, so a larger file means
        // samples reached Alice's speaker.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(aliceSpeaker).size() > 44; }, kWait));

        bruno.rpc({QStringLiteral("photo")});
        // The camera opens; the script takes the picture, which sends it.
        QCOMPARE(bruno.state("camera").toString(), QStringLiteral("preview"));
        bruno.rpc({QStringLiteral("photo-take")});
        QVERIFY(QTest::qWaitFor([&] { return alice.state("photoVisible").toBool(); }, kWait));

        // Chloe was in range and on the channel all along, and got neither.
        const QJsonObject chloeState = chloe.rpc({QStringLiteral("state")});
        // One state snapshot, taken after Alice has both heard and seen, so Chloe had at least as
        // long to receive either.
        QVERIFY(chloeState.value(QStringLiteral("lastAudioUrl")).isNull());
        QVERIFY(!chloeState.value(QStringLiteral("photoVisible")).toBool());
        // Chloe's speaker file may not exist at all, or hold at most the 44-byte header.
        QVERIFY(!QFile::exists(chloeSpeaker) || QFileInfo(chloeSpeaker).size() <= 44);

        // The clients stop before the service; each gets 10 s to exit after terminate before it is
        // killed.
        for (QProcess* p : {&alice.process, &bruno.process, &chloe.process, &service}) {
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
        }
    }
};

QTEST_GUILESS_MAIN(TestFriendsEndToEnd)
#include "tst_friendsendtoend.moc"
