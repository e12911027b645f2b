/*
 * Chooses a playback back-end from the sound and the output, and keeps the volume and
 * end-of-playback bookkeeping that every back-end shares.
 */
#include "AudioPlayerEngine.h"

#include "AudioTypes.h"
#include "MediaPlayerEngine.h"
#include "SinkPlayerEngine.h"
#include "SpeakerFileEngine.h"
#include "WaveFormat.h"

#include <algorithm>

std::unique_ptr<AudioPlayerEngine>
AudioPlayerEngine::fromData(const QByteArray& data, const QString& speakerFile, QString* error)
{
    const WaveParseResult wave = parseWave(data);
    // With a speaker file, anything the parser does not call NotWave goes to the file engine. That
    // includes a WAVE it cannot decode, which then fails when played.
    if (!speakerFile.isEmpty()) {
        // The file output takes WAVE only; a WAVE it cannot decode fails when played.
        if (wave.status == WaveParseResult::NotWave) {
            if (error)
                *error = wave.problem;
            return nullptr;
        }
        return std::make_unique<SpeakerFileEngine>(wave, speakerFile);
    }
    // On the default output, decoded WAVE goes to the sink engine, and any other non-empty data
    // goes to the media player to decode.
    if (wave.status == WaveParseResult::Ok)
        return std::make_unique<SinkPlayerEngine>(wave.audio);
    if (data.isEmpty()) {
        if (error)
            *error = QStringLiteral("no data");
        return nullptr;
    }
    return std::make_unique<MediaPlayerEngine>(data);
}

void AudioPlayerEngine::setVolume(float volume)
{
    // Clamped to the range 0 to 1, so 1.5 becomes 1.0, before volumeChanged() lets the back-end
    // apply it.
    m_volume = std::clamp(volume, 0.0f, 1.0f);
    volumeChanged();
}

void AudioPlayerEngine::finish(bool successfully)
{
    // m_ended makes the first call to finish() or fail() the only one the delegate hears; every
    // later call returns here.
    if (m_ended)
        return;
    m_ended = true;
    if (m_delegate)
        m_delegate->audioPlayerDidFinishPlaying(this, successfully);
}

void AudioPlayerEngine::fail(const QString& error)
{
    if (m_ended)
        return;
    m_ended = true;
    qCWarning(lcAudio) << "cannot play sound:" << error;
    if (m_delegate)
        m_delegate->audioPlayerDecodeErrorDidOccur(this, error);
}
