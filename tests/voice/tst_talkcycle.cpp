// The push-to-talk cycle of a real client: press and release of the talk button, the ten-second
// limit, the upload that follows, replay and dislike of received messages, and the automation
// commands that stand for the buttons. The chat server and the web service are loopback stand-ins.
#include "AudioPlayer.h"
#include "AudioRecorder.h"
#include "Base64.h"
#include "ClientFixture.h"
#include "LocalHttpServer.h"
#include "LocalLineServer.h"
#include "SoapEnvelope.h"
#include "WaveFormat.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QtEndian>

#include <cmath>
#include <memory>
#include <optional>

namespace {

constexpr int kWait = 15000;
constexpr int kRate = 8000;
constexpr QLatin1String kServicePath("/QuindleWS/Service1.asmx");

// Mono 16-bit samples of a 440 Hz tone at 8000 Hz; one second holds whole periods, so looping it
// has no seam.
QByteArray tonePcm(qint64 frames)
{
    QByteArray out(frames * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < frames; ++i) {
        const double v = 10000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / kRate);
        qToLittleEndian(qint16(std::lround(v)), out.data() + 2 * i);
    }
    return out;
}

QByteArray waveFile(const QByteArray& samples)
{
    return waveHeader(kWaveFormatPcm, 1, kRate, 16, quint32(samples.size())) + samples;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text of the first element of that local name, or none.
std::optional<QString> elementText(const QByteArray& xml, QLatin1String name)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == name)
            return reader.readElementText();
    }
    return std::nullopt;
}

// The WAVE file carried by an Upload document.
WaveParseResult waveOfUpload(const QByteArray& body)
{
    const std::optional<QString> text = elementText(body, QLatin1String("audioFile"));
    if (!text)
        return {};
    const std::optional<QByteArray> bytes = Base64::decode(*text);
    return bytes ? parseWave(*bytes) : WaveParseResult{};
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// An HTTP/1.1 server that keeps connections alive, as the service does, and notes on which
// connection each request came.
class KeepAliveServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        int connection = 0;
    };

    explicit KeepAliveServer(QByteArray media)
        : m_media(std::move(media))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                const int index = m_accepted++;
                ++m_open;
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket, index] { serve(socket, index); });
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    --m_open;
                    socket->deleteLater();
                });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    const QList<Request>& requests() const { return m_requests; }
    int openConnections() const { return m_open; }

private:
    void serve(QTcpSocket* socket, int index)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            qsizetype length = 0;
            for (const QByteArray& line : lines)
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer.size() < headerEnd + 4 + length)
                return;
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            m_requests.append({start.value(0), start.value(1), index});
            buffer.remove(0, headerEnd + 4 + length);
            const QByteArray body = start.value(0) == "GET" ? m_media : QByteArray("<ok/>");
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
    }

    QTcpServer m_server;
    QByteArray m_media;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    int m_accepted = 0;
    int m_open = 0;
};

// A client with a file microphone and a file speaker, a line server that stands for the chat
// server and an HTTP server that stands for the web service and the media host.
struct Rig {
    QTemporaryDir dir;
    LocalLineServer chat;
    LocalHttpServer web;
    std::unique_ptr<ClientFixture> client;
    QuindleViewController* c = nullptr;
    QString micPath;
    QString speakerPath;

    Rig()
    {
        web.setHandler([](const LocalHttpServer::Request&) { return soapOk(); });
    }

    static LocalHttpServer::Reply soapOk()
    {
        LocalHttpServer::Reply reply;
        reply.contentType = "application/soap+xml; charset=utf-8";
        reply.body = "<?xml version=\"1.0\"?><ok/>";
        return reply;
    }

    QString serviceUrl() const { return QString::fromLatin1(web.baseUrl()) + kServicePath; }

    // Starts the client and waits until it has connected and said HELO.
    void start(const QString& position = QString())
    {
        QVERIFY(dir.isValid());
        QVERIFY(chat.listen());
        QVERIFY(web.listen());
        micPath = dir.filePath(QStringLiteral("mic.wav"));
        speakerPath = dir.filePath(QStringLiteral("speaker.wav"));
        QVERIFY(writeFile(micPath, waveFile(tonePcm(kRate))));
        client = std::make_unique<ClientFixture>(chat.port());
        client->options.micFile = micPath;
        client->options.speakerFile = speakerPath;
        client->options.positionText = position;
        c = client->start();
        QVERIFY(c);
        QTRY_COMPARE_WITH_TIMEOUT(chat.connectionCount(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(chat.received(0).startsWith("HELO: "), kWait);
    }

    // The server names the client and permits talking.
    void admit(const QString& service = QString())
    {
        const QString url = service.isEmpty() ? serviceUrl() : service;
        chat.send("HELO: 127.0.0.1," + QByteArray::number(chat.port()) + ',' + url.toLatin1() +
                  ",u1\r\nSTAT: 1,2,x,0,1\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(c->buttonTalk->isEnabled(), kWait);
        QCOMPARE(c->SERVICE_URL, url);
        QCOMPARE(c->USER_ID, QStringLiteral("u1"));
    }

    // start() and admit() in one; false when either failed (the test has recorded why).
    bool ready(const QString& position = QString(), const QString& service = QString())
    {
        start(position);
        if (QTest::currentTestFailed())
            return false;
        admit(service);
        return !QTest::currentTestFailed();
    }

    QList<LocalHttpServer::Request> requests(const QByteArray& method) const
    {
        QList<LocalHttpServer::Request> out;
        for (const auto& r : web.requests())
            if (r.method == method)
                out.append(r);
        return out;
    }
    int uploads() const { return int(requests("POST").size()); }
    int downloads() const { return int(requests("GET").size()); }

    QPoint inside() const { return c->buttonTalk->rect().center(); }
    QPoint outside() const { return QPoint(c->buttonTalk->width() + 40, inside().y()); }
    void press() { QTest::mousePress(c->buttonTalk, Qt::LeftButton, Qt::NoModifier, inside()); }
    void releaseAt(QPoint pos) { sendMouse(c->buttonTalk, QEvent::MouseButtonRelease, pos, {}); }
    void moveTo(QPoint pos) { sendMouse(c->buttonTalk, QEvent::MouseMove, pos, Qt::LeftButton); }

    // What the client holds for the message it would send now.
    QByteArray expectedEnvelope() const
    {
        SoapEnvelope::Values values;
        values.serviceUrl = c->SERVICE_URL;
        values.username = c->USER_ID;
        values.latitude = c->latitude;
        values.longitude = c->longitude;
        values.filter = c->channelFilter;
        const QByteArray file = readFile(c->recorder()->RecordFilePath(c->recordedFile));
        return SoapEnvelope::upload(values, Base64::encode(file)).toUtf8();
    }

    WaveParseResult uploadedWave() const
    {
        return waveOfUpload(requests("POST").constFirst().body);
    }

    qint64 speakerFrames() const
    {
        const WaveParseResult parsed = parseWave(readFile(speakerPath));
        return parsed.status == WaveParseResult::Ok ? parsed.audio.frames() : 0;
    }
};

// The recording holds the microphone's tone from its start, for about as long as the press.
void verifyRecording(const WaveParseResult& wave, qint64 pressMs)
{
    QCOMPARE(wave.status, WaveParseResult::Ok);
    QVERIFY(wave.audio.isPcm16());
    QCOMPARE(wave.audio.channels, 1);
    QCOMPARE(wave.audio.sampleRate, kRate);
    const qint64 frames = wave.audio.frames();
    const qint64 expected = pressMs * kRate / 1000;
    // Capture starts a little after the press and runs in real time: never ahead of the clock.
    QVERIFY2(frames <= expected + kRate / 20 && frames >= expected - kRate / 4,
             qPrintable(QStringLiteral("%1 frames for a press of %2 ms").arg(frames).arg(pressMs)));
    const QByteArray tone = tonePcm(kRate);
    for (qint64 at = 0; at < wave.audio.data.size(); at += tone.size()) {
        const QByteArray part = wave.audio.data.mid(at, tone.size());
        QVERIFY2(part == tone.left(part.size()), "the recording is not the microphone's tone");
    }
}

} // namespace

class TestTalkCycle : public QObject {
    Q_OBJECT
private slots:
    void releaseBeforeLimitUploadsOnce_data();
    void releaseBeforeLimitUploadsOnce();
    void holdPastLimitUploadsAtTheLimit();
    void pressLastsUntilTheFingerLifts_data();
    void pressLastsUntilTheFingerLifts();
    void filterIsTheOneAtRelease();
    void replayAndDislike();
    void voiceTransfersAreNotKeptAlive();
    void disabledButtonsAnswerCommandsWithErrors_data();
    void disabledButtonsAnswerCommandsWithErrors();
    void talkCommandsFollowThePress();
};

void TestTalkCycle::releaseBeforeLimitUploadsOnce_data()
{
    QTest::addColumn<int>("pressMs");
    QTest::newRow("short tap") << 0;
    QTest::newRow("1.5 s") << 1500;
    QTest::newRow("3 s") << 3000;
}

void TestTalkCycle::releaseBeforeLimitUploadsOnce()
{
    QFETCH(int, pressMs);
    Rig rig;
    if (!rig.ready(QStringLiteral("-33.8688,151.2093")))
        return;
    QuindleViewController* c = rig.c;

    QElapsedTimer held;
    held.start();
    rig.press();
    QVERIFY(c->talkButtonDown);
    QVERIFY(c->audioLimitTimer->isActive());
    QVERIFY(c->recorder()->IsRunning());
    if (pressMs > 0)
        QTest::qWait(pressMs); // the press itself
    rig.releaseAt(rig.inside());
    const qint64 pressedFor = held.elapsed();

    // The upload starts within the release; the limit can no longer fire.
    QVERIFY(!c->talkButtonDown);
    QVERIFY(!c->audioLimitTimer->isActive());
    QVERIFY(!c->recorder()->IsRunning());
    QVERIFY(c->networkActivityIndicator()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploads(), 1, kWait);

    const LocalHttpServer::Request request = rig.requests("POST").constFirst();
    QCOMPARE(request.path, QByteArray(kServicePath.data()));
    QCOMPARE(request.headers.value("content-type"),
             QByteArray("application/soap+xml; charset=utf-8"));
    QCOMPARE(request.headers.value("content-length"), QByteArray::number(request.body.size()));
    // Exactly the document built from the controller's values and the recorded file.
    QCOMPARE(request.body, rig.expectedEnvelope());
    QCOMPARE(elementText(request.body, QLatin1String("latitude")), QStringLiteral("-33.868800"));
    QCOMPARE(elementText(request.body, QLatin1String("username")), QStringLiteral("u1"));
    verifyRecording(waveOfUpload(request.body), pressedFor);

    // The answer ends the activity; nothing else goes out.
    QTRY_VERIFY_WITH_TIMEOUT(!c->networkActivityIndicator()->isVisible(), kWait);
    QCOMPARE(rig.uploads(), 1);
}

void TestTalkCycle::holdPastLimitUploadsAtTheLimit()
{
    Rig rig;
    if (!rig.ready())
        return;
    QuindleViewController* c = rig.c;

    rig.press();
    QTest::qWait(9000); // most of the limit
    QCOMPARE(rig.uploads(), 0);
    QVERIFY(c->talkButtonDown);
    QVERIFY(c->buttonTalk->isDown());

    QTRY_COMPARE_WITH_TIMEOUT(rig.uploads(), 1, 5000);
    QVERIFY(!c->talkButtonDown);
    QVERIFY(!c->buttonTalk->isDown()); // the highlight goes although the finger stays
    verifyRecording(rig.uploadedWave(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!c->networkActivityIndicator()->isVisible(), kWait);

    // The finger trembles on the button, then lifts: no new press, no second upload. A new
    // upload would show the indicator at once.
    QSignalSpy activity(c->networkActivityIndicator(), &NetworkActivityIndicator::visibleChanged);
    rig.moveTo(rig.inside() + QPoint(1, 0));
    rig.moveTo(rig.inside());
    QVERIFY(!c->talkButtonDown);
    QVERIFY(!c->recorder()->IsRunning());
    rig.releaseAt(rig.inside());
    QVERIFY(!c->talkButtonDown);
    QCOMPARE(activity.count(), 0);
    QCOMPARE(rig.uploads(), 1);
}

void TestTalkCycle::pressLastsUntilTheFingerLifts_data()
{
    QTest::addColumn<bool>("comeBack");
    QTest::newRow("out and back, lifted inside") << true;
    QTest::newRow("out, lifted outside") << false;
}

void TestTalkCycle::pressLastsUntilTheFingerLifts()
{
    QFETCH(bool, comeBack);
    Rig rig;
    if (!rig.ready())
        return;
    QuindleViewController* c = rig.c;

    QElapsedTimer held;
    held.start();
    rig.press();
    QTest::qWait(500);
    rig.moveTo(rig.outside());
    QVERIFY(c->talkButtonDown); // sliding off the button does not end the press
    QTest::qWait(500);
    if (comeBack)
        rig.moveTo(rig.inside());
    QTest::qWait(500);
    rig.releaseAt(comeBack ? rig.inside() : rig.outside());
    const qint64 pressedFor = held.elapsed();
    QVERIFY(!c->talkButtonDown);
    QVERIFY(!c->audioLimitTimer->isActive());
    QVERIFY(!c->buttonTalk->isDown());

    QTRY_COMPARE_WITH_TIMEOUT(rig.uploads(), 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!c->networkActivityIndicator()->isVisible(), kWait);
    QCOMPARE(rig.uploads(), 1); // one press, one message, as long as the press
    verifyRecording(rig.uploadedWave(), pressedFor);
}

void TestTalkCycle::filterIsTheOneAtRelease()
{
    Rig rig;
    if (!rig.ready())
        return;
    QuindleViewController* c = rig.c;
    QString error;
    c->runCommand({QStringLiteral("channel"), QStringLiteral("1")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString atPress = c->channelFilter;

    rig.press();
    // A text channel named like a placeholder of the document, chosen while talking.
    c->runCommand({QStringLiteral("text-channel"), QStringLiteral("LATITUDE")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(c->talkButtonDown);
    const QString atRelease = c->channelFilter;
    QVERIFY(atRelease.startsWith(QStringLiteral("LATITUDE")));
    QVERIFY(atRelease != atPress);
    rig.releaseAt(rig.inside());

    QTRY_COMPARE_WITH_TIMEOUT(rig.uploads(), 1, kWait);
    const QByteArray body = rig.requests("POST").constFirst().body;
    QCOMPARE(elementText(body, QLatin1String("filter")), atRelease);
    QCOMPARE(elementText(body, QLatin1String("latitude")), QStringLiteral("0.000000"));
    QCOMPARE(body, rig.expectedEnvelope());
}

void TestTalkCycle::replayAndDislike()
{
    Rig rig;
    const QByteArray message = tonePcm(800);
    LocalHttpServer::Reply wave;
    wave.contentType = "audio/wav";
    wave.body = waveFile(message);
    rig.web.route("/media/first.wav", wave);
    rig.web.route("/media/second.wav", wave);
    if (!rig.ready())
        return;
    QuindleViewController* c = rig.c;
    const QString first =
        QString::fromLatin1(rig.web.baseUrl()) + QStringLiteral("/media/first.wav");
    const QString second =
        QString::fromLatin1(rig.web.baseUrl()) + QStringLiteral("/media/second.wav");

    // Before any message: nothing to replay, nothing downloaded.
    QVERIFY(!c->buttonReplay->isEnabled());
    QVERIFY(!c->buttonDislike->isEnabled());
    c->replay(c->buttonReplay);
    QVERIFY(c->findChildren<AudioPlayer*>().isEmpty());
    QCOMPARE(rig.downloads(), 0);

    // A message arrives: downloaded and played once.
    rig.chat.send("GOT: " + first.toLatin1() + "\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(rig.downloads(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(rig.speakerFrames(), qint64(800), kWait);
    QVERIFY(c->buttonReplay->isEnabled());
    QVERIFY(c->buttonDislike->isEnabled());
    QCOMPARE(c->lastAudioUrl, first);

    // Replay by the button and by the command: downloaded and played again each time.
    QTest::mouseClick(c->buttonReplay, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.downloads(), 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(rig.speakerFrames(), qint64(1600), kWait);
    QString error;
    c->runCommand({QStringLiteral("replay")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(rig.downloads(), 3, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(rig.speakerFrames(), qint64(2400), kWait);
    const WaveParseResult played = parseWave(readFile(rig.speakerPath));
    QCOMPARE(played.audio.data, message + message + message);
    for (const auto& r : rig.requests("GET"))
        QCOMPARE(r.path, QByteArray("/media/first.wav"));

    // Dislike reports the message once; the button stays off until the next message.
    const QJsonObject state = c->runCommand({QStringLiteral("dislike")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(state.value(QStringLiteral("dislikeEnabled")).toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.chat.lines(0).contains("BLCK: " + first.toLatin1()), kWait);
    c->runCommand({QStringLiteral("dislike")}, &error);
    QVERIFY(!error.isEmpty());
    QVERIFY(c->buttonReplay->isEnabled());

    rig.chat.send("GOT: " + second.toLatin1() + "\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(c->buttonDislike->isEnabled(), kWait);
    QCOMPARE(c->lastAudioUrl, second);
    QTRY_COMPARE_WITH_TIMEOUT(rig.downloads(), 4, kWait);
    c->runCommand({QStringLiteral("replay")}, &error);
    QTRY_COMPARE_WITH_TIMEOUT(rig.downloads(), 5, kWait);
    QCOMPARE(rig.requests("GET").constLast().path, QByteArray("/media/second.wav"));
}

void TestTalkCycle::voiceTransfersAreNotKeptAlive()
{
    // An upload on a kept-alive connection waits for the server's delayed acknowledgement before
    // its last bytes leave; so uploads, and the downloads whose connections they would reuse,
    // each go on a connection of their own.
    KeepAliveServer service(waveFile(tonePcm(800)));
    QVERIFY(service.listen());
    Rig rig;
    if (!rig.ready(QString(), service.url(kServicePath)))
        return;
    QuindleViewController* c = rig.c;

    rig.chat.send("GOT: " + service.url(QStringLiteral("/media/a.wav")).toLatin1() + "\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(rig.speakerFrames(), qint64(800), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(service.openConnections(), 0, kWait);
    for (int upload = 1; upload <= 2; ++upload) {
        rig.press();
        rig.releaseAt(rig.inside());
        QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), 1 + upload, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnections(), 0, kWait);
    }
    const QList<KeepAliveServer::Request>& requests = service.requests();
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[1].method, QByteArray("POST"));
    QCOMPARE(requests[2].method, QByteArray("POST"));
    QCOMPARE(requests[1].path, QByteArray(kServicePath.data()));
    QCOMPARE(requests[0].connection, 0);
    QCOMPARE(requests[1].connection, 1);
    QCOMPARE(requests[2].connection, 2);
    QVERIFY(!c->talkButtonDown);
}

void TestTalkCycle::disabledButtonsAnswerCommandsWithErrors_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("talk-start") << QStringLiteral("talk-start");
    QTest::newRow("talk-stop") << QStringLiteral("talk-stop");
    QTest::newRow("replay") << QStringLiteral("replay");
    QTest::newRow("dislike") << QStringLiteral("dislike");
}

void TestTalkCycle::disabledButtonsAnswerCommandsWithErrors()
{
    QFETCH(QString, command);
    Rig rig;
    rig.start(); // connected, but not named by the server: every voice button is off
    if (QTest::currentTestFailed())
        return;
    QuindleViewController* c = rig.c;
    QVERIFY(!c->buttonTalk->isEnabled());
    QVERIFY(!c->buttonReplay->isEnabled());
    QVERIFY(!c->buttonDislike->isEnabled());
    const QByteArray sentBefore = rig.chat.received(0);

    QString error;
    const QJsonObject answer = c->runCommand({command}, &error);
    QVERIFY(!error.isEmpty());
    QVERIFY(answer.isEmpty());
    // Nothing happened.
    QVERIFY(!c->talkButtonDown);
    QVERIFY(!c->recorder() || !c->recorder()->IsRunning());
    QVERIFY(!c->audioLimitTimer->isActive());
    QVERIFY(c->findChildren<AudioPlayer*>().isEmpty());
    QVERIFY(!c->networkActivityIndicator()->isVisible());
    QCOMPARE(rig.chat.received(0), sentBefore);
}

void TestTalkCycle::talkCommandsFollowThePress()
{
    Rig rig;
    if (!rig.ready())
        return;
    QuindleViewController* c = rig.c;
    QString error;

    QVERIFY(c->runCommand({QStringLiteral("talk-stop")}, &error).isEmpty());
    QVERIFY(!error.isEmpty()); // not talking
    error.clear();
    const QJsonObject state = c->runCommand({QStringLiteral("talk-start")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(state.value(QStringLiteral("talking")).toBool(), true);
    QVERIFY(c->recorder()->IsRunning());
    QVERIFY(c->runCommand({QStringLiteral("talk-start")}, &error).isEmpty());
    QVERIFY(!error.isEmpty()); // already talking
    QVERIFY(c->talkButtonDown);
    error.clear();
    c->runCommand({QStringLiteral("talk-stop")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!c->talkButtonDown);
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploads(), 1, kWait);
    QCOMPARE(rig.requests("POST").constFirst().body, rig.expectedEnvelope());

    // The server withdraws the permission: the button and its command are off.
    rig.chat.send("STAT: 1,2,x,0,0\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(!c->buttonTalk->isEnabled(), kWait);
    QVERIFY(c->runCommand({QStringLiteral("talk-start")}, &error).isEmpty());
    QVERIFY(error.contains(QStringLiteral("disabled")));
    QVERIFY(!c->talkButtonDown);
}

QTEST_MAIN(TestTalkCycle)
#include "tst_talkcycle.moc"
