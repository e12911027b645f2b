/*
 * Captures 16-bit PCM into buffers the owner supplies and returns each full buffer through a plain
 * function callback. The owner allocates buffers, enqueues them and calls start(), which makes an
 * AudioInput from the session and starts it on the queue's own capture thread. The input's sink
 * calls receive(), which fills the front of m_queued under m_mutex and passes each full buffer to
 * handOver(). stop() flushes the input and hands over the partial buffer, and dispose() ends the
 * thread. m_mutex guards the buffer lists that both threads touch.
 */
#include "AudioQueue.h"

#include "AudioSession.h"
#include "LevelMeter.h"

#include <QMutexLocker>

#include <chrono>
#include <cstring>

namespace {

// Upper bound on one buffer; a larger request fails with kAudio_MemFullError before anything is
// allocated.
constexpr quint32 kMaxBufferBytes = 64u * 1024 * 1024;

// Accepts only what AudioInput delivers: signed 16-bit little-endian integers, 1 to 8 channels,
// one frame per packet, and a whole-number rate from 1000 to 192000 Hz, since start() passes the
// rate as an int. Mono 44100 Hz, for example, needs mBytesPerFrame and mBytesPerPacket of 2.
bool captureFormat(const AudioStreamBasicDescription& f)
{
    return f.mFormatID == kAudioFormatLinearPCM &&
           (f.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) == 0 &&
           (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) && f.mBitsPerChannel == 16 &&
           f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= 8 && f.mFramesPerPacket == 1 &&
           f.mBytesPerFrame == 2 * f.mChannelsPerFrame && f.mBytesPerPacket == f.mBytesPerFrame &&
           f.mSampleRate >= 1000 && f.mSampleRate <= 192000 &&
           f.mSampleRate == double(int(f.mSampleRate));
}

// Nanoseconds of the monotonic steady clock, so buffer stamps never go backwards when the wall
// clock is changed.
quint64 hostTimeNow()
{
    return quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

} // namespace

OSStatus AudioQueue::newInput(AudioSession* session, const AudioStreamBasicDescription* format,
                              AudioQueueInputCallback callback, void* userData, quint32 flags,
                              std::unique_ptr<AudioQueue>* outQueue)
{
    if (!outQueue)
        return kAudio_ParamError;
    // Cleared first so that every failure leaves *outQueue empty.
    outQueue->reset();
    if (!session || !format || !callback || flags != 0)
        return kAudio_ParamError;
    if (!captureFormat(*format))
        return kAudioFormatUnsupportedDataFormatError;
    outQueue->reset(new AudioQueue(session, *format, callback, userData));
    return noErr;
}

AudioQueue::AudioQueue(AudioSession* session, const AudioStreamBasicDescription& format,
                       AudioQueueInputCallback callback, void* userData)
    : m_session(session)
    , m_format(format)
    , m_callback(callback)
    , m_userData(userData)
    , m_worker(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("audio capture"));
    // The worker lives on m_thread, so a blocking queued call on it runs the function in that
    // thread's event loop. The thread starts here and runs until dispose().
    m_worker->moveToThread(&m_thread);
    m_thread.start(QThread::TimeCriticalPriority);
}

AudioQueue::~AudioQueue()
{
    dispose(true);
}

void AudioQueue::onCaptureThread(const std::function<void()>& fn)
{
    // On the capture thread itself the function runs directly, because a blocking queued call to
    // one's own thread would wait forever.
    if (QThread::currentThread() == &m_thread)
        fn();
    else
        QMetaObject::invokeMethod(m_worker.get(), fn, Qt::BlockingQueuedConnection);
}

// Linear search over the queue's own buffers. A pointer from anywhere else gives null, which
// enqueueBuffer reports as an invalid buffer.
AudioQueue::Buffer* AudioQueue::find(AudioQueueBufferRef ref) const
{
    for (const auto& b : m_buffers) {
        if (&b->buffer == ref)
            return b.get();
    }
    return nullptr;
}

OSStatus AudioQueue::allocateBuffer(quint32 byteSize, AudioQueueBufferRef* outBuffer)
{
    if (!outBuffer)
        return kAudio_ParamError;
    *outBuffer = nullptr;
    // A buffer must hold at least one frame, or it would be full before anything went in.
    if (byteSize < m_format.mBytesPerFrame)
        return kAudioQueueErr_InvalidParameter;
    if (byteSize > kMaxBufferBytes)
        return kAudio_MemFullError;
    QMutexLocker lock(&m_mutex);
    if (m_disposed)
        return kAudioQueueErr_DisposalPending;
    // With 4-byte frames, a request for 1026 bytes gets a capacity of 1024, so the buffer fills
    // exactly at a frame boundary.
    auto b = std::make_unique<Buffer>();
    // A failed allocation gives null instead of throwing and is returned as kAudio_MemFullError.
    b->storage.reset(new (std::nothrow) char[byteSize]);
    if (!b->storage)
        return kAudio_MemFullError;
    // Only whole frames are captured into a buffer.
    b->buffer.mAudioDataBytesCapacity = byteSize - byteSize % m_format.mBytesPerFrame;
    b->buffer.mAudioData = b->storage.get();
    *outBuffer = &b->buffer;
    // m_buffers owns the buffer until the queue is destroyed; the caller gets a pointer to its
    // AudioQueueBuffer member.
    m_buffers.push_back(std::move(b));
    return noErr;
}

OSStatus AudioQueue::enqueueBuffer(AudioQueueBufferRef ref, quint32,
                                   const AudioStreamPacketDescription*)
{
    QMutexLocker lock(&m_mutex);
    if (m_disposed)
        return kAudioQueueErr_DisposalPending;
    Buffer* b = find(ref);
    if (!b)
        return kAudioQueueErr_InvalidBuffer;
    // A buffer that is already waiting is refused, so it can never appear twice in m_queued.
    if (b->enqueued)
        return kAudioQueueErr_BufferInQueue;
    b->enqueued = true;
    // Emptying the buffer marks it as fresh, so receive() stamps its start times when the first
    // bytes go in.
    b->buffer.mAudioDataByteSize = 0;
    m_queued.push_back(b);
    return noErr;
}

OSStatus AudioQueue::start(const AudioTimeStamp* startTime)
{
    if (startTime)
        return kAudioQueueErr_InvalidParameter;
    {
        // Only the disposal flag needs the lock; the session checks below touch no shared buffer
        // state.
        QMutexLocker lock(&m_mutex);
        if (m_disposed)
            return kAudioQueueErr_DisposalPending;
    }
    if (!m_session || !m_session->allowsRecording())
        return kAudioSessionIncompatibleCategory;
    if (!m_session->isActive())
        return kAudioSessionNotActiveError;
    // The input is made on the calling thread, where its device is chosen, then started and later
    // destroyed on the capture thread.
    std::unique_ptr<AudioInput> input = m_session->newInput();
    OSStatus status = noErr;
    onCaptureThread([&] {
        // A second start() while capturing changes nothing and returns noErr.
        if (m_running)
            return;
        // The sink runs receive() on the capture thread for each block the input delivers.
        status = input->start(int(m_format.mSampleRate), int(m_format.mChannelsPerFrame),
                              [this](const char* data, qsizetype bytes) { receive(data, bytes); });
        if (status == noErr) {
            m_input = std::move(input);
            m_running = true;
        } else {
            input.reset(); // its device objects belong to this thread
        }
    });
    return status;
}

void AudioQueue::receive(const char* data, qsizetype bytes)
{
    // Seen as it arrives: the buffers reach the owner only when full, seconds later.
    m_level.store(peakLevel(data, bytes), std::memory_order_relaxed);
    const qsizetype frameBytes = m_format.mBytesPerFrame;
    qint64 frame = m_framesCaptured; // the frame at data
    // Frames are counted before any can be dropped, so sample times keep advancing through an
    // overrun.
    m_framesCaptured += bytes / frameBytes;
    while (bytes > 0) {
        Buffer* full = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            if (m_queued.empty()) {
                // The owner has not given a buffer back in time: these frames are lost.
                if (m_bytesDropped == 0)
                    qCWarning(lcAudio) << "capture overrun: no buffer enqueued";
                // Only the first loss in a run is warned about; stop() reports the total and
                // resets the count.
                m_bytesDropped += bytes;
                return;
            }
            Buffer* b = m_queued.front();
            AudioQueueBuffer& ab = b->buffer;
            // A buffer with no bytes yet takes the time of the first frame written into it.
            if (ab.mAudioDataByteSize == 0) {
                b->startSampleTime = double(frame);
                b->startHostTime = hostTimeNow();
            }
            // Copies what fits and leaves the rest of the block for the next queued buffer. For
            // example, with capacity 1024, 600 bytes held and 1000 arriving, 424 bytes fill this
            // buffer and it is handed over. The other 576 bytes start the next buffer, with a
            // sample time 424 / 2 = 212 frames later.
            const qsizetype n =
                std::min<qsizetype>(bytes, ab.mAudioDataBytesCapacity - ab.mAudioDataByteSize);
            std::memcpy(static_cast<char*>(ab.mAudioData) + ab.mAudioDataByteSize, data, size_t(n));
            ab.mAudioDataByteSize += quint32(n);
            data += n;
            bytes -= n;
            frame += n / frameBytes;
            // A full buffer leaves the queue while the lock is still held, so the callback can
            // enqueue it again without finding it still queued.
            if (ab.mAudioDataByteSize == ab.mAudioDataBytesCapacity) {
                m_queued.pop_front();
                b->enqueued = false;
                full = b;
            }
        }
        // The callback may enqueue again, which takes the lock.
        if (full)
            handOver(full);
    }
}

void AudioQueue::handOver(Buffer* b)
{
    AudioTimeStamp time;
    time.mSampleTime = b->startSampleTime;
    time.mHostTime = b->startHostTime;
    time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    // Packets equal frames here, since the format has one frame per packet.
    const quint32 packets = b->buffer.mAudioDataByteSize / m_format.mBytesPerPacket;
    // No packet descriptions are passed, because linear PCM needs none.
    m_callback(m_userData, this, &b->buffer, &time, packets, nullptr);
}

OSStatus AudioQueue::stop(bool)
{
    // Runs on the capture thread, so the input is stopped and destroyed where it was started, and
    // the partial buffer is handed over before stop() returns.
    onCaptureThread([this] {
        if (!m_running)
            return;
        // The input delivers what it holds; then the partial buffer goes to the callback.
        m_input->stop();
        m_input.reset();
        m_running = false;
        Buffer* partial = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            // Only a front buffer that holds some bytes is handed over; an empty one stays queued.
            if (!m_queued.empty() && m_queued.front()->buffer.mAudioDataByteSize > 0) {
                partial = m_queued.front();
                m_queued.pop_front();
                partial->enqueued = false;
            }
        }
        if (partial)
            handOver(partial);
        if (m_bytesDropped > 0)
            qCWarning(lcAudio) << "capture lost" << m_bytesDropped << "bytes for want of buffers";
        // Reset so that the next run warns again on its first loss.
        m_bytesDropped = 0;
    });
    return noErr;
}

OSStatus AudioQueue::dispose(bool)
{
    if (QThread::currentThread() == &m_thread)
        return kAudioQueueErr_InvalidRunState; // the capture thread cannot end itself
    {
        QMutexLocker lock(&m_mutex);
        // A second dispose, such as the destructor's after an explicit one, does nothing.
        if (m_disposed)
            return noErr;
        m_disposed = true;
        // With the queue cleared under the lock, frames still arriving find no buffer and are
        // dropped, and no buffer is handed over from now on.
        m_queued.clear();
    }
    onCaptureThread([this] {
        if (m_input)
            m_input->stop();
        m_input.reset();
        m_running = false;
    });
    // quit() ends the thread's event loop and wait() returns once the thread has finished, so no
    // callback can follow.
    m_thread.quit();
    m_thread.wait();
    return noErr;
}

OSStatus AudioQueue::getPropertySize(AudioQueuePropertyID property, quint32* outDataSize) const
{
    if (!outDataSize)
        return kAudio_ParamError;
    switch (property) {
    case kAudioQueueProperty_IsRunning:
    case kAudioQueueProperty_MaximumOutputPacketSize:
        *outDataSize = sizeof(quint32);
        return noErr;
    case kAudioQueueProperty_StreamDescription:
        *outDataSize = sizeof(AudioStreamBasicDescription);
        return noErr;
    case kAudioQueueProperty_MagicCookie:
        *outDataSize = 0; // linear PCM has no codec cookie
        return noErr;
    default:
        return kAudioQueueErr_InvalidProperty;
    }
}

OSStatus AudioQueue::getProperty(AudioQueuePropertyID property, void* outData,
                                 quint32* ioDataSize) const
{
    quint32 size = 0;
    if (const OSStatus status = getPropertySize(property, &size))
        return status;
    if (!ioDataSize || (size > 0 && !outData))
        return kAudio_ParamError;
    // A larger size is accepted, and *ioDataSize is then set to the real size. A magic cookie has
    // size 0, so outData may be null for it.
    if (*ioDataSize < size)
        return kAudioQueueErr_InvalidPropertySize;
    *ioDataSize = size;
    switch (property) {
    case kAudioQueueProperty_IsRunning: {
        const quint32 running = m_running ? 1 : 0;
        std::memcpy(outData, &running, size);
        break;
    }
    case kAudioQueueProperty_MaximumOutputPacketSize:
        std::memcpy(outData, &m_format.mBytesPerPacket, size);
        break;
    case kAudioQueueProperty_StreamDescription:
        std::memcpy(outData, &m_format, size);
        break;
    default:
        break;
    }
    return noErr;
}
