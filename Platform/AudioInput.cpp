/*
 * Picks the capture back-end: the system input when micFile is empty, otherwise that file.
 */
#include "AudioInput.h"

#include "FileAudioInput.h"
#include "QtAudioInput.h"

std::unique_ptr<AudioInput> AudioInput::create(const QString& micFile)
{
    if (micFile.isEmpty())
        return std::make_unique<QtAudioInput>();
    return std::make_unique<FileAudioInput>(micFile);
}
