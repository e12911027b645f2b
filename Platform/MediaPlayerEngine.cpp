/*
 * Plays encoded sound held in memory through a QMediaPlayer that is built on the first
 * prepareToPlay() or play() call, using the default audio output. The player reads the bytes from
 * a QBuffer. Its error and media-status signals clear the playing flag and end playback through
 * finish() on end of media or fail() on an error or unrecognised data.
 */
#include "MediaPlayerEngine.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

MediaPlayerEngine::MediaPlayerEngine(const QByteArray& data)
{
    m_buffer.setData(data);
}

MediaPlayerEngine::~MediaPlayerEngine()
{
    if (m_player) {
        // Disconnecting first keeps any signal raised by stopping from reaching handlers that use
        // this engine while it is being destroyed.
        m_player->disconnect(this);
        m_player->stop();
    }
}

bool MediaPlayerEngine::prepareToPlay()
{
    if (m_player)
        return true;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // With no output device, or a buffer that will not open, nothing is built and m_player stays
    // null, so a later call tries again from the start.
    if (device.isNull() || !m_buffer.open(QIODevice::ReadOnly))
        return false;
    m_output = std::make_unique<QAudioOutput>(device);
    // The output starts at the engine's current volume; later changes reach it through
    // volumeChanged().
    m_output->setVolume(volume());
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setAudioOutput(m_output.get());
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& text) {
                m_playing = false;
                fail(text);
            });
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::EndOfMedia) {
                    m_playing = false;
                    finish(true);
                } else if (status == QMediaPlayer::InvalidMedia) {
                    m_playing = false;
                    fail(QStringLiteral("unrecognised media"));
                }
            });
    // The URL only names the stream; the data comes from the buffer.
    m_player->setSourceDevice(&m_buffer, QUrl(QStringLiteral("voice-message")));
    return true;
}

bool MediaPlayerEngine::play()
{
    if (m_playing)
        return true;
    // A player that has already reported an error is not started again, and play() returns false.
    if (!prepareToPlay() || m_player->error() != QMediaPlayer::NoError)
        return false;
    m_player->play();
    m_playing = true;
    return true;
}

void MediaPlayerEngine::volumeChanged()
{
    if (m_output)
        m_output->setVolume(volume());
}
