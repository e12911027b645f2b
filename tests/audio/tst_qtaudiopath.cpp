/*
 * Runs a full capture and playback path through Qt Multimedia's QAudioSource and QAudioSink. It
 * records about one second with AQRecorder into a temporary WAV, checks the file's format and
 * length, then serves those bytes from a LocalHttpServer to an AudioPlayer. The player must show
 * the indicator, call its delegate once and destroy itself. The test is skipped when Qt reports no
 * audio input or output.
 */
#include "AudioDevices.h"
#include "AudioPlayer.h"
#include "AudioRecorder.h"
#include "LocalHttpServer.h"
#include "NetworkActivityIndicator.h"
#include "WaveFormat.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Counts finish reports; this test needs only the number.
struct FinishedLog : AudioPlayerDelegate {
    int finished = 0;
    void audioPlayerDidFinishPlaying(AudioPlayer*) override { ++finished; }
};
} // namespace

// Capture through QAudioSource and playback through QAudioSink, against the sound server that
// scripts/test starts (null microphone and speaker).
class TestQtAudioPath : public QObject {
    Q_OBJECT
private slots:
    void recordAndPlayThroughTheSoundServer()
    {
        if (QMediaDevices::audioInputs().isEmpty() || QMediaDevices::audioOutputs().isEmpty())
            QSKIP("no sound server with an input and an output answers");

        // Unlike the file-based tests, no speaker file path is given here.
        AudioDevices devices({}, {});
        QTemporaryDir tmp;
        AQRecorder recorder(&devices, tmp.path());
        QElapsedTimer clock;
        clock.start();
        recorder.StartRecord(QStringLiteral("record.wav"));
        QVERIFY(recorder.IsRunning());
        QTest::qWait(1000);
        recorder.StopRecord();
        // Milliseconds times 8 gives frames at 8 kHz, e.g. 1010 ms gives 8080 frames.
        const qint64 elapsedFrames = clock.elapsed() * 8;

        QFile file(tmp.filePath(QStringLiteral("record.wav")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const WaveParseResult recorded = parseWave(bytes);
        QCOMPARE(recorded.status, WaveParseResult::Ok);
        QCOMPARE(recorded.audio.sampleRate, 8000);
        QCOMPARE(recorded.audio.channels, 1);
        QCOMPARE(recorded.audio.bitsPerSample, 16);
        // The header must describe 8 kHz mono 16-bit and declare exactly the data size that
        // follows it.
        QCOMPARE(bytes.left(kWaveHeaderSize),
                 waveHeader(kWaveFormatPcm, 1, 8000, 16, quint32(recorded.audio.data.size())));
        // A null source may hand over a backlog when first started, so only a lower bound holds.
        QVERIFY2(recorded.audio.frames() >= elapsedFrames / 4,
                 qPrintable(QString::number(recorded.audio.frames())));

        LocalHttpServer server;
        QVERIFY(server.listen());
        // The recorded file is served back unchanged as the message to play.
        server.route("/r.wav", {200, "audio/wav", bytes, {}, 0, false});
        QNetworkAccessManager network;
        NetworkActivityIndicator indicator;
        FinishedLog log;
        QPointer<AudioPlayer> player(new AudioPlayer(&devices, &network, &indicator, this));
        player->setDelegate(&log);
        player->playAudioFromUrl(QString::fromLatin1(server.baseUrl() + "/r.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(indicator.isVisible(), 10000);
        // A longer timeout than the other waits, since the player lives while the roughly
        // one-second recording plays.
        QTRY_VERIFY_WITH_TIMEOUT(player.isNull(), 20000);
        QCOMPARE(log.finished, 1);
        QVERIFY(!indicator.isVisible());
    }
};

QTEST_MAIN(TestQtAudioPath)
#include "tst_qtaudiopath.moc"
