#pragma once

#include "AudioInput.h"

#include <QByteArray>
#include <QElapsedTimer>

class QTimer;

// A WAVE file of 16-bit PCM as the microphone: played from its start in real time, looping, in
// the rate and channel count asked for. It stands for a mono microphone.
class FileAudioInput final : public AudioInput {
public:
    explicit FileAudioInput(const QString& path);
    ~FileAudioInput() override;

    double hardwareSampleRate() const override;
    quint32 inputChannelCount() const override { return 1; }
    bool isAvailable() const override;

    OSStatus start(int sampleRate, int channels, Sink sink) override;
    void stop() override;

private:
    void deliverDue();

    QString m_path;
    QByteArray m_samples; // the whole file converted, looped over
    qint64 m_frameBytes = 0;
    int m_rate = 0;
    qint64 m_delivered = 0; // frames since start
    QElapsedTimer m_clock;
    std::unique_ptr<QTimer> m_timer;
    Sink m_sink;
};
