/*
 * Tests AudioQueue recording from an AudioSession whose microphone is a WAV file of kPeriod
 * pattern frames, delivered in a loop. Each test builds a session in a recording category and
 * makes it active, creates an input queue with Capture::callback, allocates and enqueues buffers,
 * then starts and stops the queue. Capture then shows what the callback received: bytes equal to
 * loopedPattern, packet counts, the delivering thread and continuity of sample times. Other cases
 * check that session problems surface as start() errors and that bad formats or arguments fail at
 * creation or property access.
 */
#include "AudioQueue.h"
#include "AudioSession.h"
#include "AudioTestSupport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// Packed signed 16-bit linear PCM at 8 kHz, one packet per frame. Bytes per frame are 2 times
// channels, e.g. 4 for stereo.
AudioStreamBasicDescription voiceFormat(int channels = 1)
{
    AudioStreamBasicDescription f;
    f.mSampleRate = 8000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mChannelsPerFrame = quint32(channels);
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = f.mBytesPerPacket = quint32(2 * channels);
    f.mFramesPerPacket = 1;
    return f;
}

// What the callback saw, written on the capture thread and read after stop().
struct Capture {
    // Guards every field below, because the callback writes on the capture thread while the test
    // thread polls callCount.
    QMutex mutex;
    QByteArray data;
    int calls = 0;
    quint32 packets = 0;
    // When set, the callback hands each buffer straight back to the queue so a few buffers keep
    // circulating.
    bool reenqueue = false;
    // Cleared when a delivery's mSampleTime differs from the frames already received. The check
    // assumes mono, 2 bytes per frame.
    bool sampleTimesContinuous = true;
    QThread* thread = nullptr;

    static void callback(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer,
                         const AudioTimeStamp* time, quint32 packets,
                         const AudioStreamPacketDescription*)
    {
        auto* self = static_cast<Capture*>(user);
        {
            QMutexLocker lock(&self->mutex);
            // Frames so far are bytes divided by 2. After one 700-byte delivery the next must
            // start at sample time 350.
            if (qint64(time->mSampleTime) != self->data.size() / 2)
                self->sampleTimesContinuous = false;
            self->data.append(static_cast<const char*>(buffer->mAudioData),
                              buffer->mAudioDataByteSize);
            self->packets += packets;
            ++self->calls;
            self->thread = QThread::currentThread();
        }
        // The re-enqueue happens after the lock is released, so the queue call never runs while
        // mutex is held.
        if (self->reenqueue)
            queue->enqueueBuffer(buffer, 0, nullptr);
    }
    int callCount()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

} // namespace

class TestAudioQueue : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_mic;
    // The microphone file repeats every 1234 frames, so loopedPattern with this period is the
    // expected capture.
    static constexpr qint64 kPeriod = 1234; // frames in the microphone file

    // A RecordAudio category plus activation is what start() needs, as startNeedsARecordingSession
    // shows for the failing cases.
    std::unique_ptr<AudioSession> recordingSession()
    {
        auto session = std::make_unique<AudioSession>(m_mic);
        const quint32 category = kAudioSessionCategory_RecordAudio;
        session->setProperty(kAudioSessionProperty_AudioCategory, sizeof category, &category);
        session->setActive(true);
        return session;
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("quindle.audio.warning=false"));
        m_mic = m_dir.filePath(QStringLiteral("mic.wav"));
        // One shared microphone file is written for all tests before any of them runs.
        QVERIFY(writeFile(m_mic, waveBytes(patternPcm16(kPeriod), 8000, 1)));
    }

    // One 10-second buffer cannot fill during a 300 ms wait. So the only delivery is the partial
    // one stop(true) must hand over.
    void stopHandsOverThePartialBufferAndNothingAfter()
    {
        auto session = recordingSession();
        Capture capture;
        std::unique_ptr<AudioQueue> queue;
        const AudioStreamBasicDescription format = voiceFormat();
        QCOMPARE(
            AudioQueue::newInput(session.get(), &format, Capture::callback, &capture, 0, &queue),
            noErr);
        AudioQueueBufferRef buffer = nullptr;
        QCOMPARE(queue->allocateBuffer(160000, &buffer), noErr); // ten seconds
        QCOMPARE(queue->enqueueBuffer(buffer, 0, nullptr), noErr);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(queue->start(nullptr), noErr);
        const qint64 startedNs = clock.nsecsElapsed();
        QTest::qWait(300);
        // No callback yet, because 300 ms fills only about 2400 of the buffer's 80000 frames.
        QCOMPARE(capture.callCount(), 0);
        const qint64 stoppingNs = clock.nsecsElapsed();
        QCOMPARE(queue->stop(true), noErr);
        const qint64 stoppedNs = clock.nsecsElapsed();

        // The partial buffer arrived before stop() returned, on the capture thread.
        QCOMPARE(capture.callCount(), 1);
        QVERIFY(capture.thread && capture.thread != QThread::currentThread());
        const qint64 frames = capture.data.size() / 2;
        QCOMPARE(qint64(capture.packets), frames);
        // Frames must cover at least the time from start() returning to stop() being called at
        // 8000 per second, minus one for rounding. For example, 300 ms gives at least 2399.
        QVERIFY2(frames >= (stoppingNs - startedNs) * 8000 / 1000000000 - 1,
                 qPrintable(QString::number(frames)));
        // The upper bound counts from before start() to after stop() returned, plus one frame.
        QVERIFY2(frames <= stoppedNs * 8000 / 1000000000 + 1, qPrintable(QString::number(frames)));
        // The capture must be the microphone pattern from its first frame, wrapping every kPeriod
        // frames.
        QCOMPARE(capture.data, loopedPattern(frames, kPeriod));

        // Starting at 1 ensures a zero read back was actually written by getProperty.
        quint32 running = 1;
        quint32 size = sizeof running;
        QCOMPARE(queue->getProperty(kAudioQueueProperty_IsRunning, &running, &size), noErr);
        QCOMPARE(running, 0u);
        // The buffer came back out of the queue and can go in again.
        QCOMPARE(queue->enqueueBuffer(buffer, 0, nullptr), noErr);
        // The re-enqueued buffer gets no delivery, since the queue stays stopped.
        QTest::qWait(200);
        QCOMPARE(capture.callCount(), 1);
        QCOMPARE(queue->dispose(true), noErr);
    }

    // Three small buffers are recycled by the callback, checking that data spanning many buffers
    // has no gaps or repeats.
    void buffersCirculateWithoutLoss()
    {
        auto session = recordingSession();
        Capture capture;
        capture.reenqueue = true;
        std::unique_ptr<AudioQueue> queue;
        const AudioStreamBasicDescription format = voiceFormat();
        QCOMPARE(
            AudioQueue::newInput(session.get(), &format, Capture::callback, &capture, 0, &queue),
            noErr);
        for (int i = 0; i < 3; ++i) {
            AudioQueueBufferRef buffer = nullptr;
            // 43.75 ms and odd: whole frames kept, and deliveries span buffers.
            QCOMPARE(queue->allocateBuffer(701, &buffer), noErr);
            // 701 bytes round down to whole 2-byte frames: 700 bytes, 350 frames.
            QCOMPARE(buffer->mAudioDataBytesCapacity, 700u);
            QCOMPARE(queue->enqueueBuffer(buffer, 0, nullptr), noErr);
            // Enqueuing a buffer that is already queued is refused.
            QCOMPARE(queue->enqueueBuffer(buffer, 0, nullptr), kAudioQueueErr_BufferInQueue);
        }
        QCOMPARE(queue->start(nullptr), noErr);
        // At least eight deliveries from three buffers means re-enqueued buffers were filled
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(capture.callCount() >= 8, 10000);
        QCOMPARE(queue->stop(true), noErr);
        const qint64 frames = capture.data.size() / 2;
        QCOMPARE(capture.data, loopedPattern(frames, kPeriod));
        // Each delivery's sample time must equal the frames already delivered.
        QVERIFY(capture.sampleTimesContinuous);
    }

    // A stereo queue on the mono microphone must duplicate each sample into both channels.
    void stereoQueueRepeatsTheMonoMicrophone()
    {
        auto session = recordingSession();
        Capture capture;
        std::unique_ptr<AudioQueue> queue;
        const AudioStreamBasicDescription format = voiceFormat(2);
        QCOMPARE(
            AudioQueue::newInput(session.get(), &format, Capture::callback, &capture, 0, &queue),
            noErr);
        AudioQueueBufferRef buffer = nullptr;
        // 320000 bytes hold 80000 stereo frames, ten seconds, so only stop() delivers.
        QCOMPARE(queue->allocateBuffer(320000, &buffer), noErr);
        QCOMPARE(queue->enqueueBuffer(buffer, 0, nullptr), noErr);
        QCOMPARE(queue->start(nullptr), noErr);
        QTest::qWait(100);
        QCOMPARE(queue->stop(true), noErr);
        // At least one whole 4-byte frame arrived and no partial frame did.
        QVERIFY(capture.data.size() >= 4);
        QCOMPARE(capture.data.size() % 4, 0);
        // One packet per stereo frame of 4 bytes.
        QCOMPARE(qint64(capture.packets), capture.data.size() / 4);
        for (qsizetype i = 0; i < capture.data.size() / 4; ++i) {
            // The left and right samples of each frame must be identical, and the left one must
            // follow the pattern.
            QCOMPARE(capture.data.mid(i * 4, 2), capture.data.mid(i * 4 + 2, 2));
            QCOMPARE(qFromLittleEndian<qint16>(capture.data.constData() + i * 4),
                     patternSample(i % kPeriod));
        }
    }

    // Each row pairs a session setup with the status start() must return. newInput itself succeeds
    // in every row.
    void startNeedsARecordingSession_data()
    {
        QTest::addColumn<quint32>("category");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("mic");
        QTest::addColumn<qint32>("status");
        QTest::newRow("playback category") << kAudioSessionCategory_MediaPlayback << true
                                           << QString() << kAudioSessionIncompatibleCategory;
        QTest::newRow("inactive") << kAudioSessionCategory_RecordAudio << false << QString()
                                  << kAudioSessionNotActiveError;
        QTest::newRow("missing microphone file")
            << kAudioSessionCategory_RecordAudio << true << QStringLiteral("missing.wav")
            << kAudioQueueErr_InvalidDevice;
        // PlayAndRecord permits recording, so here the failure comes only from the 8-bit
        // microphone file.
        QTest::newRow("microphone file of 8-bit samples")
            << kAudioSessionCategory_PlayAndRecord << true << QStringLiteral("8bit.wav")
            << kAudioFormatUnsupportedDataFormatError;
    }
    void startNeedsARecordingSession()
    {
        QFETCH(quint32, category);
        QFETCH(bool, active);
        QFETCH(QString, mic);
        QFETCH(qint32, status);
        // The 8-bit microphone file is rewritten for every row; only the last row names it.
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("8bit.wav")),
                          waveBytes(QByteArray(100, 'x'), 8000, 1, 8)));
        // An empty mic column means the valid shared microphone file.
        AudioSession session(mic.isEmpty() ? m_mic : m_dir.filePath(mic));
        QCOMPARE(
            session.setProperty(kAudioSessionProperty_AudioCategory, sizeof category, &category),
            noErr);
        QCOMPARE(session.setActive(active), noErr);
        Capture capture;
        std::unique_ptr<AudioQueue> queue;
        const AudioStreamBasicDescription format = voiceFormat();
        QCOMPARE(AudioQueue::newInput(&session, &format, Capture::callback, &capture, 0, &queue),
                 noErr);
        // Session and microphone problems surface at start(). A stop() after a failed start still
        // returns noErr and no callback runs.
        QCOMPARE(queue->start(nullptr), status);
        QCOMPARE(queue->stop(true), noErr);
        QCOMPARE(capture.callCount(), 0);
    }

    // Checks creation-time format checks, property reads and buffer argument errors on an input
    // queue.
    void formatsAndProperties()
    {
        auto session = recordingSession();
        Capture capture;
        std::unique_ptr<AudioQueue> queue;
        AudioStreamBasicDescription format = voiceFormat();
        // 24-bit input is refused when the queue is created, not when it starts.
        format.mBitsPerChannel = 24;
        QCOMPARE(
            AudioQueue::newInput(session.get(), &format, Capture::callback, &capture, 0, &queue),
            kAudioFormatUnsupportedDataFormatError);
        format = voiceFormat();
        // Passing 1 instead of 0 in the argument after the user pointer is rejected.
        QCOMPARE(
            AudioQueue::newInput(session.get(), &format, Capture::callback, &capture, 1, &queue),
            kAudio_ParamError);
        QCOMPARE(
            AudioQueue::newInput(session.get(), &format, Capture::callback, &capture, 0, &queue),
            noErr);

        AudioStreamBasicDescription back;
        quint32 size = sizeof back;
        QCOMPARE(queue->getProperty(kAudioQueueProperty_StreamDescription, &back, &size), noErr);
        QCOMPARE(back.mSampleRate, 8000.0);
        QCOMPARE(back.mChannelsPerFrame, 1u);
        QCOMPARE(back.mBytesPerFrame, 2u);
        quint32 maxPacket = 0;
        size = sizeof maxPacket;
        QCOMPARE(queue->getProperty(kAudioQueueProperty_MaximumOutputPacketSize, &maxPacket, &size),
                 noErr);
        // The largest packet is one mono 16-bit frame, 2 bytes.
        QCOMPARE(maxPacket, 2u);
        QCOMPARE(queue->getPropertySize(kAudioQueueProperty_MagicCookie, &size), noErr);
        // PCM has no magic cookie, so its size reads as 0.
        QCOMPARE(size, 0u);
        // A size smaller than the struct is refused rather than truncated.
        size = 2;
        QCOMPARE(queue->getProperty(kAudioQueueProperty_StreamDescription, &back, &size),
                 kAudioQueueErr_InvalidPropertySize);
        // An unknown property ID is refused when its size is asked for.
        QCOMPARE(queue->getPropertySize(fourCC("zzzz"), &size), kAudioQueueErr_InvalidProperty);

        AudioQueueBufferRef buffer = nullptr;
        // A zero-byte buffer cannot be allocated.
        QCOMPARE(queue->allocateBuffer(0, &buffer), kAudioQueueErr_InvalidParameter);
        AudioQueueBuffer foreign;
        // A buffer not obtained from allocateBuffer is refused.
        QCOMPARE(queue->enqueueBuffer(&foreign, 0, nullptr), kAudioQueueErr_InvalidBuffer);
        QCOMPARE(queue->dispose(true), noErr);
        // After dispose the object still exists through the unique_ptr, but new allocations fail.
        QCOMPARE(queue->allocateBuffer(100, &buffer), kAudioQueueErr_DisposalPending);
    }
};

QTEST_GUILESS_MAIN(TestAudioQueue)
#include "tst_audioqueue.moc"
