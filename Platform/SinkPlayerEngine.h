/*
 * Declares the player engine that sends PCM WAVE samples to a QAudioSink.
 */
#pragma once

#include "AudioPlayerEngine.h"
#include "WaveFormat.h"

#include <QAudioFormat>
#include <QBuffer>

class QAudioSink;

// PCM WAVE played on the system's default output through QAudioSink.
class SinkPlayerEngine final : public AudioPlayerEngine {
    Q_OBJECT
public:
    explicit SinkPlayerEngine(const WaveAudio& audio);
    ~SinkPlayerEngine() override;

    bool prepareToPlay() override;
    bool play() override;
    bool isPlaying() const override { return m_playing; }

private:
    void volumeChanged() override;
    void onStateChanged();

    // The wave header and samples; prepareToPlay() clears the samples once they are in m_buffer.
    WaveAudio m_audio;
    QAudioFormat m_format;
    QBuffer m_buffer;
    // Null until prepareToPlay() succeeds.
    std::unique_ptr<QAudioSink> m_sink;
    bool m_playing = false;
};
