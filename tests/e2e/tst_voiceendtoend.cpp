// Two quindle processes and quindle-service on loopback: one talks from a microphone file, the
// other plays the message into its speaker file. Everything goes through the real programs,
// driven by their automation interface as a script would.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {
// Path of a built program: QUINDLE_BUILD_DIR, a slash, then the relative path.
QString binary(const char* relative)
{
    return qEnvironmentVariable("QUINDLE_BUILD_DIR") + QLatin1Char('/') +
           QString::fromLatin1(relative);
}

// A 16-bit mono 8000 Hz WAVE of a rising tone, so that any lost or repeated stretch shows.
QByteArray toneWave(double seconds)
{
    // 5.0 s gives 40000 frames and an 80000-byte buffer.
    const int frames = int(seconds * 8000);
    QByteArray pcm;
    // resize leaves the bytes unset; the loop fills all 2 × frames of them.
    pcm.resize(frames * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = i / 8000.0;
        // The phase (300 + 200t)t gives an instantaneous pitch of 300 + 400t Hz, e.g. 300 Hz at
        // the start and 2300 Hz at 5 s; amplitude 12000 stays inside qint16.
        const auto v = qint16(12000 * std::sin(2 * M_PI * (300 + 200 * t) * t));
        pcm[2 * i] = char(v & 0xff);
        pcm[2 * i + 1] = char((v >> 8) & 0xff);
    }
    auto u32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xff);
        return b;
    };
    auto u16 = [](quint16 v) -> QByteArray {
        return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8));
    };
    // Header of a 16-bit mono 8000 Hz PCM file: RIFF size 36 plus data, a 16-byte fmt chunk with
    // format 1, one channel, 8000 Hz, 16000 bytes a second, block align 2 and 16 bits.
    return QByteArray("RIFF") + u32(36 + quint32(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) +
           u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16) + "data" + u32(quint32(pcm.size())) +
           pcm;
}

// The sample bytes of a PCM WAVE file (the "data" chunk), empty when there is none.
QByteArray samplesOf(const QString& path)
{
    QFile f(path);
    // An unreadable or missing file gives an empty result, so a speaker file not yet written
    // counts as zero samples.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    // Chunks start after the 12-byte RIFF header ("RIFF", its size, "WAVE"); each chunk has a
    // 4-byte id and a 4-byte little-endian size.
    qsizetype pos = 12;
    while (pos + 8 <= all.size()) {
        const QByteArray id = all.mid(pos, 4);
        // The top byte is widened to quint32 before the 24-bit shift, so a high bit set there does
        // not land in an int's sign bit.
        const quint32 size = quint8(all[pos + 4]) | quint8(all[pos + 5]) << 8 |
                             quint8(all[pos + 6]) << 16 | quint32(quint8(all[pos + 7])) << 24;
        if (id == "data")
            return all.mid(pos + 8, size);
        // An odd-sized chunk is followed by one pad byte, as RIFF requires.
        pos += 8 + size + (size & 1);
    }
    return {};
}

struct Client {
    QProcess process;
    QString profile;

    // When exitCode is given, it receives the rpc process's exit code, which tells an accepted
    // command from a refused one.
    QJsonObject rpc(const QStringList& command, int* exitCode = nullptr)
    {
        QProcess p;
        p.start(binary("Classes/quindle"),
                QStringList{QStringLiteral("--profile"), profile, QStringLiteral("--rpc")} +
                    command);
        p.waitForFinished(20000);
        if (exitCode)
            *exitCode = p.exitCode();
        // Output that is not a JSON object gives an empty object.
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }
    QJsonValue state(const char* key)
    {
        return rpc({QStringLiteral("state")}).value(QLatin1String(key));
    }
};
} // namespace

class TestVoiceEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void messageTravelsFromMicrophoneToSpeaker()
    {
        QTemporaryDir dir;
        const QString mic = dir.filePath(QStringLiteral("mic.wav"));
        const QString speaker = dir.filePath(QStringLiteral("speaker.wav"));
        QFile micFile(mic);
        QVERIFY(micFile.open(QIODevice::WriteOnly));
        // Five seconds of tone, more than the 2 s of talking below.
        micFile.write(toneWave(5.0));
        micFile.close();

        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(binary("Service/quindle-service"),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1")});
        QVERIFY(service.waitForStarted());
        QVERIFY(service.waitForReadyRead(10000));
        // The first service line must hold four space-separated fields; the second is used as the
        // chat port and the fourth as the HTTP port.
        const QList<QByteArray> ports = service.readLine().trimmed().split(' ');
        QCOMPARE(ports.size(), 4);
        const QString chat = QString::fromLatin1(ports[1]);
        const QString http = QString::fromLatin1(ports[3]);

        Client talker, listener;
        talker.profile = dir.filePath(QStringLiteral("talker"));
        listener.profile = dir.filePath(QStringLiteral("listener"));
        // Returns whether the process started rather than asserting, since a QVERIFY inside a
        // lambda would only leave the lambda.
        auto startClient = [&](Client& c, const QString& position, const QStringList& device) {
            c.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            c.process.start(
                binary("Classes/quindle"),
                QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.1:") + chat,
                            QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:") + http,
                            QStringLiteral("--profile"), c.profile, QStringLiteral("--position"),
                            position, QStringLiteral("--no-web-engine")} +
                    device);
            return c.process.waitForStarted();
        };
        // A solid green 64×48 PNG, passed to the talker as its --camera file.
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::green);
        const QString camera = dir.filePath(QStringLiteral("camera.png"));
        QVERIFY(picture.save(camera));
        // About 110 m apart.
        QVERIFY(startClient(talker, QStringLiteral("59.3293,18.0686"),
                            {QStringLiteral("--mic"), mic, QStringLiteral("--camera"), camera}));
        QVERIFY(startClient(listener, QStringLiteral("59.3300,18.0700"),
                            {QStringLiteral("--speaker"), speaker}));

        // Both know where they are; a range change sends the position to the server at once.
        QVERIFY(QTest::qWaitFor(
            [&] { return talker.state("gps").toBool() && listener.state("gps").toBool(); }, 20000));
        // Only the talker's range is widened; with the listener at range 0, the wait below still
        // expects the listener to be the talker's one peer.
        talker.rpc({QStringLiteral("range"), QStringLiteral("20")}); // 2 km
        listener.rpc({QStringLiteral("range"), QStringLiteral("0")});
        QVERIFY(QTest::qWaitFor([&] { return talker.state("peers").toInt() == 1; }, 20000));
        // Read once, right after the peer appeared, without waiting.
        QVERIFY(talker.state("talkEnabled").toBool());

        QCOMPARE(
            talker.rpc({QStringLiteral("talk-start")}).value(QStringLiteral("talking")).toBool(),
            true);
        // Two seconds of talking between start and stop.
        QTest::qWait(2000);
        QCOMPARE(
            talker.rpc({QStringLiteral("talk-stop")}).value(QStringLiteral("talking")).toBool(),
            false);

        // The talker's own recording, under its profile's tmp directory, is the reference for what
        // the listener must play.
        const QByteArray recorded = samplesOf(talker.profile + QStringLiteral("/tmp/record.wav"));
        // At least 1.5 s of samples: 2 bytes × 8000 frames × 3/2 = 24000 bytes; the actual size
        // goes into the failure message.
        QVERIFY2(recorded.size() > 2 * 8000 * 3 / 2,
                 QByteArray::number(recorded.size()).constData());
        QVERIFY(
            QTest::qWaitFor([&] { return samplesOf(speaker).size() >= recorded.size(); }, 20000));
        QCOMPARE(samplesOf(speaker), recorded);

        // A photo goes the same way and opens the listener's photo view.
        talker.rpc({QStringLiteral("photo")});
        // The camera opens; the script takes the picture, which sends it.
        QCOMPARE(talker.state("camera").toString(), QStringLiteral("preview"));
        talker.rpc({QStringLiteral("photo-take")});
        QVERIFY(QTest::qWaitFor([&] { return listener.state("photoVisible").toBool(); }, 20000));

        const QJsonObject heard = listener.rpc({QStringLiteral("state")});
        // The listener's lastAudioUrl must be a path containing /media/, and replay must be
        // offered.
        QVERIFY(heard.value(QStringLiteral("lastAudioUrl"))
                    .toString()
                    .contains(QStringLiteral("/media/")));
        QVERIFY(heard.value(QStringLiteral("replayEnabled")).toBool());
        // The talker's own message is not played back to him.
        QVERIFY(talker.state("lastAudioUrl").isNull());

        // Replay plays it once more; dislike blocks the talker for the listener.
        listener.rpc({QStringLiteral("replay")});
        // The replay is appended to the same speaker file, so afterwards its data chunk must hold
        // exactly the recording twice in a row.
        QVERIFY(QTest::qWaitFor([&] { return samplesOf(speaker).size() >= 2 * recorded.size(); },
                                20000));
        QCOMPARE(samplesOf(speaker), recorded + recorded);
        // Starts at -1 so a 0 can only come from the rpc process itself.
        int exitCode = -1;
        listener.rpc({QStringLiteral("dislike")}, &exitCode);
        QCOMPARE(exitCode, 0);
        listener.rpc({QStringLiteral("dislike")}, &exitCode);
        QVERIFY(exitCode != 0); // the button is disabled now
        // After the dislike the talker's peer count falls from 1 to 0.
        QVERIFY(QTest::qWaitFor([&] { return talker.state("peers").toInt() == 0; }, 20000));

        // Both clients stop before the service; each gets 10 s after terminate before it is
        // killed.
        for (QProcess* p : {&talker.process, &listener.process, &service}) {
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
        }
    }
};

QTEST_GUILESS_MAIN(TestVoiceEndToEnd)
#include "tst_voiceendtoend.moc"
