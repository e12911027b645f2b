#pragma once

#include "AudioInput.h"
#include "AudioTypes.h"

#include <QMutex>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class AudioSession;
class AudioQueue;

// An input audio queue: captures from the session's input into buffers that the owner enqueues,
// and hands each full buffer to a callback on the queue's own capture thread. The callback takes
// the buffer back out of the queue; it enqueues it again to keep it circulating.
//
// Threads: every function may be called from the thread that created the queue; allocateBuffer,
// enqueueBuffer and the property getters also from the callback. stop() and dispose() wait for
// the capture thread, so after they return no callback runs or will run.

using AudioQueueRef = AudioQueue*;
using AudioQueuePropertyID = quint32;

struct AudioQueueBuffer {
    quint32 mAudioDataBytesCapacity = 0;
    void* mAudioData = nullptr;
    quint32 mAudioDataByteSize = 0; // valid bytes when handed to the callback
    void* mUserData = nullptr;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

using AudioQueueInputCallback = void (*)(void* inUserData, AudioQueueRef inAQ,
                                         AudioQueueBufferRef inBuffer,
                                         const AudioTimeStamp* inStartTime,
                                         quint32 inNumberPacketDescriptions,
                                         const AudioStreamPacketDescription* inPacketDescs);

constexpr AudioQueuePropertyID kAudioQueueProperty_IsRunning = fourCC("aqrn");
constexpr AudioQueuePropertyID kAudioQueueProperty_StreamDescription = fourCC("aqft");
constexpr AudioQueuePropertyID kAudioQueueProperty_MaximumOutputPacketSize = fourCC("xops");
constexpr AudioQueuePropertyID kAudioQueueProperty_MagicCookie = fourCC("aqmc");

class AudioQueue {
public:
    // A queue for 16-bit signed little-endian linear PCM; the callback runs on a capture thread
    // of the queue's own (there is no run loop to choose). flags must be 0.
    static OSStatus newInput(AudioSession* session, const AudioStreamBasicDescription* format,
                             AudioQueueInputCallback callback, void* userData, quint32 flags,
                             std::unique_ptr<AudioQueue>* outQueue);
    ~AudioQueue(); // disposes

    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    // The buffer belongs to the queue and lives as long as it.
    OSStatus allocateBuffer(quint32 byteSize, AudioQueueBufferRef* outBuffer);
    OSStatus enqueueBuffer(AudioQueueBufferRef buffer, quint32 numPacketDescs,
                           const AudioStreamPacketDescription* packetDescs);

    // Opens the input and starts capturing at once; the start time is not supported (null).
    // Needs a session category that allows recording and an active session.
    OSStatus start(const AudioTimeStamp* startTime);
    // Stops capturing. Before returning it hands the partly filled buffer, if any, to the
    // callback; no callback comes afterwards. Immediate or not, the effect is the same: the
    // input holds nothing that is not delivered.
    OSStatus stop(bool immediate);
    // Stops without delivering the partial buffer and ends the capture thread.
    OSStatus dispose(bool immediate);

    // The loudest sample of the latest frames captured, 0.0 to 1.0, for a level meter: any thread.
    float currentLevel() const { return m_level.load(std::memory_order_relaxed); }

    OSStatus getProperty(AudioQueuePropertyID property, void* outData, quint32* ioDataSize) const;
    OSStatus getPropertySize(AudioQueuePropertyID property, quint32* outDataSize) const;

private:
    struct Buffer {
        AudioQueueBuffer buffer;
        std::unique_ptr<char[]> storage;
        bool enqueued = false;
        double startSampleTime = 0;
        quint64 startHostTime = 0;
    };

    AudioQueue(AudioSession* session, const AudioStreamBasicDescription& format,
               AudioQueueInputCallback callback, void* userData);
    // Runs fn on the capture thread and waits for it.
    void onCaptureThread(const std::function<void()>& fn);
    void receive(const char* data, qsizetype bytes); // capture thread
    void handOver(Buffer* buffer);                   // capture thread
    Buffer* find(AudioQueueBufferRef ref) const;     // m_mutex held

    QPointer<AudioSession> m_session;
    const AudioStreamBasicDescription m_format;
    const AudioQueueInputCallback m_callback;
    void* const m_userData;

    QThread m_thread;
    std::unique_ptr<QObject> m_worker; // lives on m_thread, target of calls made there

    // Buffers are shared by the owner's thread and the capture thread.
    mutable QMutex m_mutex;
    std::vector<std::unique_ptr<Buffer>> m_buffers;
    std::deque<Buffer*> m_queued; // in filling order
    bool m_disposed = false;

    // Capture thread only, after start() and until stop() on it.
    std::unique_ptr<AudioInput> m_input;
    std::atomic<bool> m_running{false}; // written on the capture thread, read anywhere
    std::atomic<float> m_level{0.0f};   // written on the capture thread, read anywhere
    qint64 m_framesCaptured = 0;
    qint64 m_bytesDropped = 0;
};
