#pragma once

#include "AudioPlayerEngine.h"

#include <QBuffer>

class QAudioOutput;
class QMediaPlayer;

// Compressed or otherwise non-PCM sound played through QMediaPlayer, which recognises the format
// from the data.
class MediaPlayerEngine final : public AudioPlayerEngine {
    Q_OBJECT
public:
    explicit MediaPlayerEngine(const QByteArray& data);
    ~MediaPlayerEngine() override;

    bool prepareToPlay() override;
    bool play() override;
    bool isPlaying() const override { return m_playing; }

private:
    void volumeChanged() override;

    QBuffer m_buffer;
    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
    bool m_playing = false;
};
