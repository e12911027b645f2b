// What the user sees and hears around a message: the talk button counting down with a level
// meter, Space and R, "Sending…", "Sent", "Sent (10-second limit)", "Not sent: …", "Playing",
// and the history of received messages, also through `--rpc history`. The chat server and the
// web service are loopback stand-ins; the microphone and speaker are files.
#include "ClientFixture.h"
#include "LevelMeter.h"
#include "LocalHttpServer.h"
#include "LocalLineServer.h"
#include "WaveFormat.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {
constexpr int kWait = 15000;
// Sample rate of every test wave: toneWave(kRate) is one second of sound and toneWave(kRate / 2)
// half a second, which is the 0.5 seconds expected for the received message.
constexpr int kRate = 8000;

// Builds a mono 16-bit PCM wave of a 440 Hz sine. Its amplitude of 10000 out of 32767 gives a peak
// near 0.31 of full scale, which is why the meter check asks for more than 0.25.
QByteArray toneWave(int frames)
{
    // Two bytes per frame. Leaving the buffer uninitialized is fine because the loop writes every
    // sample.
    QByteArray pcm(frames * 2, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i)
        qToLittleEndian(qint16(std::lround(10000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate))),
                        pcm.data() + 2 * i);
    // The header gets the PCM format, 1 channel, the rate, 16 bits and the data size in bytes. For
    // kRate frames that is 16000 bytes.
    return waveHeader(kWaveFormatPcm, 1, kRate, 16, quint32(pcm.size())) + pcm;
}

// True only if the file opened, was truncated and took every byte.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

LocalHttpServer::Reply soap(int status, const QByteArray& body)
{
    LocalHttpServer::Reply reply;
    reply.status = status;
    reply.contentType = "application/soap+xml; charset=utf-8";
    reply.body = body;
    return reply;
}

// Upload answer that the client treats as success, ending in "Sent".
const QByteArray kOk = "<?xml version=\"1.0\"?><soap12:Envelope "
                       "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
                       "<UploadResponse><UploadResult>true</UploadResult></UploadResponse>"
                       "</soap12:Body></soap12:Envelope>";
// SOAP fault whose Reason text is expected to appear after "Not sent: " in failedUploadSaysWhy.
const QByteArray kRefused =
    "<?xml version=\"1.0\"?><soap12:Envelope "
    "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><soap12:Fault>"
    "<soap12:Code><soap12:Value>soap12:Sender</soap12:Value></soap12:Code><soap12:Reason>"
    "<soap12:Text xml:lang=\"en\">unknown user; connect to the chat server first</soap12:Text>"
    "</soap12:Reason></soap12:Fault></soap12:Body></soap12:Envelope>";

// A client admitted by the stand-in chat server, talking to the stand-in web service.
struct Rig {
    // Holds mic.wav and speaker.wav for as long as the rig lives.
    QTemporaryDir dir;
    LocalLineServer chat;
    LocalHttpServer web;
    std::unique_ptr<ClientFixture> client;
    // The client's controller. It stays null until ready() has started the client.
    QuindleViewController* c = nullptr;

    bool ready(const QByteArray& micWave, const QString& service = QString())
    {
        web.setHandler([](const LocalHttpServer::Request&) { return soap(200, kOk); });
        if (!dir.isValid() || !chat.listen() || !web.listen())
            return false;
        const QString mic = dir.filePath(QStringLiteral("mic.wav"));
        if (!writeFile(mic, micWave))
            return false;
        client = std::make_unique<ClientFixture>(chat.port());
        client->options.micFile = mic;
        client->options.speakerFile = dir.filePath(QStringLiteral("speaker.wav"));
        c = client->start();
        if (!c || !QTest::qWaitFor([this] { return chat.connectionCount() == 1; }, kWait))
            return false;
        // For example, with an empty service this becomes baseUrl() followed by
        // "/QuindleWS/Service1.asmx"; a given service (such as a dead port) is used as is.
        const QString url = service.isEmpty() ? QString::fromLatin1(web.baseUrl()) +
                                                    QStringLiteral("/QuindleWS/Service1.asmx")
                                              : service;
        // HELO carries host, chat port, service URL and the id u1, and a STAT line follows in the
        // same write. Both lines end in CRLF.
        chat.send("HELO: 127.0.0.1," + QByteArray::number(chat.port()) + ',' + url.toLatin1() +
                  ",u1\r\nSTAT: 1,2,x,0,1\r\n");
        // An enabled talk button is taken as the sign that the client was admitted.
        return QTest::qWaitFor([this] { return c->buttonTalk->isEnabled(); }, kWait);
    }
    // Counts POST requests as uploads. Every other request is a media download, so 1 POST and 2
    // GETs give uploads 1 and downloads 2.
    int uploads() const
    {
        int n = 0;
        for (const auto& r : web.requests())
            n += r.method == "POST" ? 1 : 0;
        return n;
    }
    int downloads() const { return int(web.requests().size()) - uploads(); }
    QString activity() const { return c->labelActivity->text(); }
    // Keys go to the window, as a keyboard's do, with the focus away from the text field.
    void key(QEvent::Type type, Qt::Key k)
    {
        // Moving the focus off the text field keeps Space and R from being typed there.
        c->photoButton->setFocus();
        if (type == QEvent::KeyPress)
            QTest::keyPress(c->window(), k);
        else
            QTest::keyRelease(c->window(), k);
    }
};
} // namespace

class TestTalkFeedback : public QObject {
    Q_OBJECT
private slots:
    void spaceTalksWithCountdownAndLevel()
    {
        Rig rig;
        QVERIFY(rig.ready(toneWave(kRate)));
        QuindleViewController* c = rig.c;

        // Pressing Space starts recording at once, with the countdown at 10.
        rig.key(QEvent::KeyPress, Qt::Key_Space);
        QVERIFY(c->talkButtonDown);
        QVERIFY(c->buttonTalk->isDown());
        QCOMPARE(c->buttonTalk->text(), QStringLiteral("Recording… 10"));
        // The meter follows the microphone while recording (the tone peaks at about 0.3).
        QTRY_VERIFY_WITH_TIMEOUT(c->levelMeter->level() > 0.25f, kWait);
        // About a second later the countdown has dropped to 9.
        QTRY_COMPARE_WITH_TIMEOUT(c->buttonTalk->text(), QStringLiteral("Recording… 9"), kWait);
        rig.key(QEvent::KeyRelease, Qt::Key_Space);
        QVERIFY(!c->talkButtonDown);
        QVERIFY(!c->buttonTalk->isDown());
        QCOMPARE(c->buttonTalk->text(), QStringLiteral("TALK"));
        // The meter drops to zero on release.
        QCOMPARE(c->levelMeter->level(), 0.0f);
        QCOMPARE(rig.activity(), QStringLiteral("Sending…"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.activity(), QStringLiteral("Sent"), kWait);
        QCOMPARE(rig.uploads(), 1);

        // In the text field, Space is typing (refused there), not talking.
        c->textAnyChannel->setFocus();
        QTest::keyPress(c->textAnyChannel, Qt::Key_Space);
        QVERIFY(!c->talkButtonDown);
        QTest::keyRelease(c->textAnyChannel, Qt::Key_Space);
        // Typing Space in the field is refused and shows the channel hint instead.
        QVERIFY(c->labelChannelHint->isVisible());
        // Still one upload, so the Space in the field recorded nothing.
        QCOMPARE(rig.uploads(), 1);
    }

    void limitSaysSoAfterSending()
    {
        Rig rig;
        QVERIFY(rig.ready(toneWave(kRate)));
        QuindleViewController* c = rig.c;
        // The button is held and never let go before the limit. Recording has to stop by itself
        // after ten seconds, which kWait of 15 seconds leaves room for.
        QTest::mousePress(c->buttonTalk, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.activity(), QStringLiteral("Sent (10-second limit)"), kWait);
        QVERIFY(!c->talkButtonDown);
        QCOMPARE(c->buttonTalk->text(), QStringLiteral("TALK"));
        // The late release must not start or send a second recording.
        QTest::mouseRelease(c->buttonTalk, Qt::LeftButton);
        QCOMPARE(rig.uploads(), 1);
    }

    void failedUploadSaysWhy_data()
    {
        QTest::addColumn<bool>("serviceGone");
        QTest::addColumn<QString>("expected");
        QTest::newRow("service refuses")
            << false << QStringLiteral("Not sent: unknown user; connect to the chat server first");
        // A dead port yields the socket error text after "Not sent: ".
        QTest::newRow("service gone") << true << QStringLiteral("Not sent: Connection refused");
    }
    void failedUploadSaysWhy()
    {
        QFETCH(bool, serviceGone);
        QFETCH(QString, expected);
        QString service;
        if (serviceGone) {
            // A port that was free a moment ago: nobody listens there.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            service = QStringLiteral("http://127.0.0.1:%1/QuindleWS/Service1.asmx")
                          .arg(probe.serverPort());
        }
        Rig rig;
        QVERIFY(rig.ready(toneWave(kRate), service));
        // The handler is swapped after ready(), so only the upload gets the fault.
        rig.web.setHandler([](const LocalHttpServer::Request&) { return soap(400, kRefused); });
        QTest::mousePress(rig.c->buttonTalk, Qt::LeftButton);
        // A 300 ms hold gives a short recording, far under the limit.
        QTest::qWait(300);
        QTest::mouseRelease(rig.c->buttonTalk, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.activity(), expected, kWait);
    }

    void silentMicrophoneSendsNothing()
    {
        Rig rig;
        // A microphone that gives nothing at all.
        QVERIFY(rig.ready(waveHeader(kWaveFormatPcm, 1, kRate, 16, 0)));
        QTest::mousePress(rig.c->buttonTalk, Qt::LeftButton);
        QTest::qWait(300);
        QTest::mouseRelease(rig.c->buttonTalk, Qt::LeftButton);
        // This message is expected right at release, with no waiting for any network reply.
        QCOMPARE(rig.activity(), QStringLiteral("Not sent: no sound from the microphone"));
        // Gives a late upload time to show up, if one were sent.
        QTest::qWait(200);
        QCOMPARE(rig.uploads(), 0);
    }

    void receivedMessagePlaysAndIsKept()
    {
        Rig rig;
        QVERIFY(rig.ready(toneWave(kRate)));
        QuindleViewController* c = rig.c;
        // Serves half a second of tone at that path.
        rig.web.route("/media/m1.wav", {200, "audio/wav", toneWave(kRate / 2), {}, 0, false});
        const QByteArray url = rig.web.baseUrl() + "/media/m1.wav";
        // Announces the message as the chat server does, with a GOT line naming its URL.
        rig.chat.send("GOT: " + url + "\r\n");

        QTRY_COMPARE_WITH_TIMEOUT(rig.activity(), QStringLiteral("Playing"), kWait);
        // The history entry already exists by the time "Playing" shows.
        QCOMPARE(c->messageHistory().entries().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(c->historyList->count(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(c->messageHistory().entries().first().state,
                                  MessageHistory::State::Played, kWait);
        const MessageHistory::Entry entry = c->messageHistory().entries().first();
        QCOMPARE(entry.url, QString::fromLatin1(url));
        QCOMPARE(entry.channel, c->channelFilter);
        // 4000 frames at 8000 Hz is 0.5 seconds.
        QCOMPARE(entry.seconds, 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(c->historyList->item(0)->text().endsWith(QStringLiteral("played")),
                                 kWait);

        // R plays it again, as the replay button does.
        const int before = rig.downloads();
        rig.key(QEvent::KeyPress, Qt::Key_R);
        rig.key(QEvent::KeyRelease, Qt::Key_R);
        QTRY_COMPARE_WITH_TIMEOUT(rig.downloads(), before + 1, kWait);
        // "Played" still shows from the first time until the replay starts.
        QTRY_COMPARE_WITH_TIMEOUT(rig.activity(), QStringLiteral("Playing"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.activity(), QStringLiteral("Played"), kWait);

        // A second invocation reads the history of the running client.
        QProcess rpc;
        // A second process with the same profile directory asks the running client for its
        // history. It prints a JSON object whose "messages" array holds one object per entry.
        rpc.start(qEnvironmentVariable("QUINDLE_BUILD_DIR") + QStringLiteral("/Classes/quindle"),
                  {QStringLiteral("--profile"), rig.client->options.profileDir,
                   QStringLiteral("--rpc"), QStringLiteral("history")});
        // Waits for the process to end, then expects exit code 0.
        QTRY_VERIFY_WITH_TIMEOUT(rpc.state() == QProcess::NotRunning, kWait);
        QCOMPARE(rpc.exitCode(), 0);
        const QJsonObject answer = QJsonDocument::fromJson(rpc.readAllStandardOutput()).object();
        const QJsonArray messages = answer.value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].toObject().value(QStringLiteral("url")).toString(),
                 QString::fromLatin1(url));
        QCOMPARE(messages[0].toObject().value(QStringLiteral("state")).toString(),
                 QStringLiteral("played"));
    }
};

// QTEST_MAIN builds the application object that the widgets need.
QTEST_MAIN(TestTalkFeedback)
#include "tst_talkfeedback.moc"
