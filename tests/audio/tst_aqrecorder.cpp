/*
 * Tests the recorder that captures from a file microphone into a WAVE file inside a given
 * directory. Most tests record the looping pattern file for a measured time and then check the
 * written file: header, length against wall-clock bounds, and each sample against the expected
 * loop. Others check 16 kHz input recorded at 8 kHz, that a second recording overwrites the first,
 * that two directories keep separate files, the exact error lines printed when a start fails, a
 * quiet stop without a start, the exception raised with no devices, and a recorder destroyed
 * mid-recording. The shared microphone files live in m_dir and are written once in initTestCase,
 * or inside the test that uses them.
 */
#include "AudioDevices.h"
#include "AudioRecorder.h"
#include "AudioTestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

class TestAQRecorder : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // loopedPattern with this period predicts every recorded sample, so a recording must begin at
    // the file's first frame and wrap back to it at the end.
    static constexpr qint64 kPeriod = 5003; // frames in the microphone file

    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Records for about `ms` and returns the bounds, in frames, that real time allows.
    struct Timed {
        qint64 minFrames;
        qint64 maxFrames;
    };
    // The lower bound uses only the time between StartRecord returning and StopRecord being
    // called. The upper bound uses the whole time from before StartRecord to after StopRecord.
    // Both are taken at 8000 frames per second, widened by one frame each way.
    static Timed record(AQRecorder& recorder, const QString& name, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        recorder.StartRecord(name);
        const qint64 started = clock.nsecsElapsed();
        QTest::qWait(ms);
        const qint64 stopping = clock.nsecsElapsed();
        recorder.StopRecord();
        const qint64 stopped = clock.nsecsElapsed();
        // Worked example: a 2000 ms wait measured as 2.003 s gives 2003000000 * 8000 / 1e9 - 1 =
        // 16023. A stop finished at 2.010 s gives 16080 + 1 = 16081.
        return {(stopping - started) * 8000 / 1000000000 - 1, stopped * 8000 / 1000000000 + 1};
    }

private slots:
    void initTestCase()
    {
        // Turns off warning output for this category, so the stderr captures below see only the
        // lines the recorder prints itself.
        QLoggingCategory::setFilterRules(QStringLiteral("quindle.audio.warning=false"));
        // The microphone file already matches the recorded format, 8000 Hz mono, so its samples
        // should come through unchanged.
        QVERIFY(writeFile(path("mic.wav"), waveBytes(patternPcm16(kPeriod), 8000, 1)));
    }

    void twoSecondRecording()
    {
        AudioDevices devices(path("mic.wav"), {});
        QTemporaryDir tmp;
        AQRecorder recorder(&devices, tmp.path());
        QCOMPARE(recorder.RecordFilePath(QStringLiteral("record.wav")),
                 tmp.filePath(QStringLiteral("record.wav")));
        StderrCapture err;
        const Timed bounds = record(recorder, QStringLiteral("record.wav"), 2000);
        // A successful recording prints nothing to standard error.
        QCOMPARE(err.finish(), QByteArray());
        QVERIFY(!recorder.IsRunning());

        const QByteArray file = readFile(tmp.filePath(QStringLiteral("record.wav")));
        QVERIFY(file.size() > kWaveHeaderSize);
        const qint64 frames = (file.size() - kWaveHeaderSize) / 2;
        QVERIFY2(frames >= bounds.minFrames && frames <= bounds.maxFrames,
                 qPrintable(QStringLiteral("%1 frames, expected %2 to %3")
                                .arg(frames)
                                .arg(bounds.minFrames)
                                .arg(bounds.maxFrames)));
        // 2000 ms at 8000 frames per second is 16000 frames; fewer would mean the recording
        // stopped early.
        QVERIFY(frames >= 16000);
        QCOMPARE(recorder.PacketIndex(), frames);
        // 16-bit signed little-endian mono at 8000 frames per second, sizes exact.
        QCOMPARE(file.left(kWaveHeaderSize),
                 waveHeader(kWaveFormatPcm, 1, 8000, 16, quint32(frames * 2)));
        // The data must equal the pattern read from frame 0 and wrapping every kPeriod frames.
        QCOMPARE(file.mid(kWaveHeaderSize), loopedPattern(frames, kPeriod));
    }

    void secondRecordingReplacesTheFirst()
    {
        AudioDevices devices(path("mic.wav"), {});
        QTemporaryDir tmp;
        AQRecorder recorder(&devices, tmp.path());
        record(recorder, QStringLiteral("record.wav"), 800);
        const qint64 firstSize = readFile(tmp.filePath(QStringLiteral("record.wav"))).size();
        const Timed bounds = record(recorder, QStringLiteral("record.wav"), 200);
        const QByteArray file = readFile(tmp.filePath(QStringLiteral("record.wav")));
        // A shorter file shows the second recording truncated the first rather than appending to
        // it.
        QVERIFY(file.size() < firstSize);
        const qint64 frames = (file.size() - kWaveHeaderSize) / 2;
        QVERIFY(frames >= bounds.minFrames && frames <= bounds.maxFrames);
        // The whole file equals a fresh header plus the pattern from frame 0, so the microphone
        // restarts at its beginning for each recording.
        QCOMPARE(file, waveBytes(loopedPattern(frames, kPeriod), 8000, 1));
    }

    void separateTemporaryDirectoriesDoNotShareTheFile()
    {
        AudioDevices devices(path("mic.wav"), {});
        QTemporaryDir tmpA;
        QTemporaryDir tmpB;
        AQRecorder a(&devices, tmpA.path());
        AQRecorder b(&devices, tmpB.path());
        record(a, QStringLiteral("record.wav"), 300);
        const QByteArray first = readFile(tmpA.filePath(QStringLiteral("record.wav")));
        record(b, QStringLiteral("record.wav"), 100);
        // Recording with b leaves a's file unchanged byte for byte.
        QCOMPARE(readFile(tmpA.filePath(QStringLiteral("record.wav"))), first);
        QVERIFY(QFile::exists(tmpB.filePath(QStringLiteral("record.wav"))));
    }

    void microphoneFileOfOtherRateAndChannels()
    {
        // A 16 kHz microphone file is recorded at 8 kHz: every other frame.
        QVERIFY(writeFile(path("wide.wav"), waveBytes(patternPcm16(2 * kPeriod, 1), 16000, 1)));
        AudioDevices devices(path("wide.wav"), {});
        QTemporaryDir tmp;
        AQRecorder recorder(&devices, tmp.path());
        record(recorder, QStringLiteral("record.wav"), 300);
        const WaveParseResult r = parseWave(readFile(tmp.filePath(QStringLiteral("record.wav"))));
        QCOMPARE(r.status, WaveParseResult::Ok);
        QCOMPARE(r.audio.sampleRate, 8000);
        QCOMPARE(r.audio.channels, 1);
        QVERIFY(r.audio.frames() > 0);
        // Recorded frame i should be source frame 2i. The check stops at kPeriod frames because 2i
        // stays inside the 2 * kPeriod source frames only until then; after that the loop wraps.
        for (qint64 i = 0; i < std::min<qint64>(r.audio.frames(), kPeriod); ++i)
            QCOMPARE(qFromLittleEndian<qint16>(r.audio.data.constData() + i * 2),
                     patternSample(2 * i));
    }

    void errorLines_data()
    {
        QTest::addColumn<QString>("mic");
        QTest::addColumn<bool>("tmpExists");
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("emptyFile");
        QTest::newRow("no microphone")
            << QStringLiteral("missing.wav") << true
            << QByteArray("Error: AudioQueueStart failed (-66680)\n") << true;
        QTest::newRow("microphone file not 16-bit PCM")
            << QStringLiteral("8bit.wav") << true
            << QByteArray("Error: AudioQueueStart failed ('fmt?')\n") << true;
        QTest::newRow("no temporary directory")
            << QStringLiteral("mic.wav") << false
            << QByteArray("Error: AudioFileCreateWithURL failed (-43)\n") << false;
    }
    void errorLines()
    {
        QFETCH(QString, mic);
        QFETCH(bool, tmpExists);
        QFETCH(QByteArray, lines);
        QFETCH(bool, emptyFile);
        QVERIFY(writeFile(path("8bit.wav"), waveBytes(QByteArray(100, 'x'), 8000, 1, 8)));
        AudioDevices devices(m_dir.filePath(mic), {});
        QTemporaryDir tmp;
        // A subdirectory that does not exist, so creating the recording file fails.
        const QString dir = tmpExists ? tmp.path() : tmp.filePath(QStringLiteral("gone"));
        AQRecorder recorder(&devices, dir);
        StderrCapture err;
        recorder.StartRecord(QStringLiteral("record.wav"));
        recorder.StopRecord();
        QCOMPARE(err.finish(), lines);
        // The recording ends empty but complete: the upload can still go out.
        const QByteArray file = readFile(QDir(dir).filePath(QStringLiteral("record.wav")));
        // When the microphone is missing or unusable, a header with zero data bytes is still
        // written. When the directory is missing, no file is written and readFile returns empty
        // bytes.
        if (emptyFile)
            QCOMPARE(file, waveHeader(kWaveFormatPcm, 1, 8000, 16, 0));
        else
            QVERIFY(file.isEmpty());
        // Whatever failed, StopRecord leaves the session category at media playback in every row.
        quint32 category = 0;
        quint32 size = sizeof category;
        QCOMPARE(
            devices.session()->getProperty(kAudioSessionProperty_AudioCategory, &size, &category),
            noErr);
        QCOMPARE(category, kAudioSessionCategory_MediaPlayback);
    }

    void stopWithoutStartIsQuiet()
    {
        AudioDevices devices(path("mic.wav"), {});
        AQRecorder recorder(&devices, m_dir.path());
        StderrCapture err;
        recorder.StopRecord();
        // A second stop in a row must also print nothing.
        recorder.StopRecord();
        QCOMPARE(err.finish(), QByteArray());
    }

    void noAudioSessionAtAll()
    {
        // Without devices every step fails: StartRecord prints, StopRecord's category restore
        // is the one failure that reaches the caller.
        AQRecorder recorder(nullptr, m_dir.path());
        StderrCapture err;
        recorder.StartRecord(QStringLiteral("record.wav"));
        bool thrown = false;
        try {
            recorder.StopRecord();
        } catch (const CAXException& e) {
            thrown = true;
            // The step text is compared byte for byte as the recorder produces it.
            QCOMPARE(QByteArray(e.mStepText),
                     QByteArray("couldn't re\xc6\x92NSset audio category!"));
            QCOMPARE(e.mStatusCode, kAudioServicesNoHardwareError);
        }
        // Only the failure to set the category is printed; the failure to restore it reaches the
        // caller as the exception, not as a line on stderr.
        QCOMPARE(err.finish(), QByteArray("Error: couldn't set audio category! ('nohw')\n"));
        QVERIFY(thrown);
    }

    void recorderDestroyedWhileRecording()
    {
        AudioDevices devices(path("mic.wav"), {});
        QTemporaryDir tmp;
        {
            AQRecorder recorder(&devices, tmp.path());
            recorder.StartRecord(QStringLiteral("record.wav"));
            QTest::qWait(100);
        }
        // The capture thread is gone and the file was closed with what it had.
        const WaveParseResult r = parseWave(readFile(tmp.filePath(QStringLiteral("record.wav"))));
        QCOMPARE(r.status, WaveParseResult::Ok);
    }
};

QTEST_GUILESS_MAIN(TestAQRecorder)
#include "tst_aqrecorder.moc"
