#pragma once

#include "AudioTypes.h"

#include <QString>

#include <functional>
#include <memory>

// A capture device: the microphone seen by the audio queue. An input is made on the main thread
// (where its device is chosen), then started, stopped and destroyed on the queue's capture
// thread, which runs an event loop. It delivers 16-bit signed little-endian frames.
class AudioInput {
public:
    using Sink = std::function<void(const char* data, qsizetype bytes)>;

    // The back-end for a microphone file path: empty means the system's default input device
    // through Qt Multimedia, anything else a WAVE file played in real time as the microphone.
    static std::unique_ptr<AudioInput> create(const QString& micFile);

    virtual ~AudioInput() = default;

    // The device's own frame rate (0 when unknown) and channel count: main thread.
    virtual double hardwareSampleRate() const = 0;
    virtual quint32 inputChannelCount() const = 0;
    virtual bool isAvailable() const = 0;

    // Starts delivering frames at the given rate and channel count to sink, on the calling thread.
    virtual OSStatus start(int sampleRate, int channels, Sink sink) = 0;
    // Delivers what has been captured up to now, then stops: no delivery after it returns.
    virtual void stop() = 0;
};
