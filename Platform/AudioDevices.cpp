/*
 * Keeps the mic and speaker file names and a session built from the mic file; newPlayer builds a
 * player engine for the given audio data aimed at the speaker file, reporting failure through
 * error.
 */
#include "AudioDevices.h"

AudioDevices::AudioDevices(const QString& micFile, const QString& speakerFile, QObject* parent)
    : QObject(parent)
    , m_micFile(micFile)
    , m_speakerFile(speakerFile)
    , m_session(micFile)
{}

std::unique_ptr<AudioPlayerEngine> AudioDevices::newPlayer(const QByteArray& data,
                                                           QString* error) const
{
    return AudioPlayerEngine::fromData(data, m_speakerFile, error);
}
