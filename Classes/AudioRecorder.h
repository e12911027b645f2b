#pragma once

#include "AudioFile.h"
#include "AudioQueue.h"
#include "AudioTypes.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class AudioDevices;

// The printable form of an audio status: 'fmt?' for four printable characters, otherwise the
// decimal value when it is small and the hexadecimal bit pattern when it is not.
class CAX4CCString {
public:
    explicit CAX4CCString(OSStatus error);
    const char* get() const { return mText; }
    operator const char*() const { return mText; }

private:
    char mText[16];
};

// A failed audio step: what was being done and the status it returned. Thrown by value.
class CAXException {
public:
    CAXException(const char* operation, OSStatus err);

    char mStepText[256];
    OSStatus mStatusCode;
};

inline void XThrowIfError(OSStatus error, const char* operation)
{
    if (error != noErr)
        throw CAXException(operation, error);
}

// The record format, laid out as the platform's stream description.
struct CAStreamBasicDescription : AudioStreamBasicDescription {};

// Records the microphone into a WAVE file of 16-bit linear PCM at 8000 frames per second.
// StartRecord and StopRecord run on the main thread; the buffer handler on the capture thread.
// Failures are printed to standard error, never thrown, except a failure to switch the session
// back to playback at the end of StopRecord.
class AQRecorder {
public:
    // devices: the session and microphone to record from; it must outlive the recorder.
    // temporaryDirectory: where the record files go, one per profile so that clients running
    // side by side do not share them.
    AQRecorder(AudioDevices* devices, const QString& temporaryDirectory);
    ~AQRecorder();

    AQRecorder(const AQRecorder&) = delete;
    AQRecorder& operator=(const AQRecorder&) = delete;

    // Starts capture into inRecordFile, a name relative to the temporary directory; an existing
    // file of that name is replaced.
    void StartRecord(const QString& inRecordFile);
    // Ends capture; the file is complete when it returns. Throws CAXException when the playback
    // category cannot be restored.
    void StopRecord();

    bool IsRunning() const { return mCapturing; }
    qint64 PacketIndex() const { return mPacketIndex; }
    // The microphone's level as it is captured, 0.0 to 1.0; 0.0 while not recording.
    float InputLevel() const
    {
        return mInputQueue && mCapturing ? mInputQueue->currentLevel() : 0.0f;
    }
    // Where StartRecord puts a file of that name.
    QString RecordFilePath(const QString& fileName) const;

private:
    void SetupAudioFormat(quint32 inFormatID);
    void CopyEncoderCookieToFile();
    int ComputeRecordBufferSize(const AudioStreamBasicDescription* format, float seconds);
    OSStatus SetCategory(quint32 category);

    static void MyInputBufferHandler(void* inUserData, AudioQueueRef inAQ,
                                     AudioQueueBufferRef inBuffer,
                                     const AudioTimeStamp* inStartTime, quint32 inNumPackets,
                                     const AudioStreamPacketDescription* inPacketDesc);

    static constexpr int kNumberRecordBuffers = 3;

    std::optional<QString> mNameCopy;
    std::unique_ptr<AudioQueue> mInputQueue;
    AudioQueueBufferRef mQueueBuffers[kNumberRecordBuffers] = {};
    std::unique_ptr<AudioFile> mAudioFile;
    // Written by the handler on the capture thread, reset and read on the main thread.
    std::atomic<qint64> mPacketIndex{0};
    CAStreamBasicDescription mStreamFormat{};
    // Written on the main thread, read by the handler.
    std::atomic<bool> mCapturing{false};

    QPointer<AudioDevices> mDevices;
    QString mTemporaryDirectory;
};
