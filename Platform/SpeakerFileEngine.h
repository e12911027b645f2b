#pragma once

#include "AudioPlayerEngine.h"
#include "WaveFormat.h"

#include <QTimer>

// The speaker as a file: what would be played is appended to a WAVE file of 16-bit mono PCM at
// 8000 frames per second, whose header is complete after every sound. Playback then takes the
// sound's duration, as on a loudspeaker.
class SpeakerFileEngine final : public AudioPlayerEngine {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 8000;
    static constexpr int kChannels = 1;

    SpeakerFileEngine(const WaveParseResult& wave, const QString& path);

    bool prepareToPlay() override { return true; }
    bool play() override;
    bool isPlaying() const override { return m_timer.isActive(); }

private:
    WaveParseResult m_wave;
    QString m_path;
    QTimer m_timer;
    bool m_started = false;
};

// Appends 16-bit mono 8000 Hz samples to a WAVE file, creating it if missing or empty. A file
// that is not such a WAVE file is left alone and the append fails.
bool appendToSpeakerFile(const QString& path, const QByteArray& samples, QString* error);
