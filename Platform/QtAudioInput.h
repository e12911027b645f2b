#pragma once

#include "AudioInput.h"

#include <QAudioDevice>
#include <QByteArray>

class QAudioSource;
class QIODevice;

// The system's default microphone through QAudioSource, asked for mono 16-bit frames (the sound
// server converts from what the hardware has).
class QtAudioInput final : public AudioInput {
public:
    QtAudioInput();
    ~QtAudioInput() override;

    double hardwareSampleRate() const override;
    quint32 inputChannelCount() const override { return 1; }
    bool isAvailable() const override { return !m_device.isNull(); }

    OSStatus start(int sampleRate, int channels, Sink sink) override;
    void stop() override;

private:
    void drain();

    QAudioDevice m_device;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_io = nullptr; // owned by m_source
    Sink m_sink;
    QByteArray m_partial; // bytes of a frame not yet complete
    qsizetype m_frameBytes = 2;
};
