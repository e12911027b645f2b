#pragma once

#include "AudioTypes.h"

#include <QFile>
#include <QUrl>

#include <memory>

// Audio file writer. Only RIFF WAVE of linear PCM is written; that is what the recorder records.
// A file may be written from one thread after another (the recorder creates it on the main thread
// and writes it on the capture thread) but never from two at once.

using AudioFileTypeID = quint32;
using AudioFilePropertyID = quint32;

constexpr AudioFileTypeID kAudioFileWAVEType = fourCC("WAVE");
constexpr quint32 kAudioFileFlags_EraseFile = 1;

constexpr AudioFilePropertyID kAudioFilePropertyMagicCookieData = fourCC("mgic");
constexpr AudioFilePropertyID kAudioFilePropertyDataFormat = fourCC("dfmt");
constexpr AudioFilePropertyID kAudioFilePropertyAudioDataPacketCount = fourCC("pcnt");

constexpr OSStatus kAudioFileUnspecifiedError = fourCCStatus("wht?");
constexpr OSStatus kAudioFileUnsupportedFileTypeError = fourCCStatus("typ?");
constexpr OSStatus kAudioFileUnsupportedDataFormatError = fourCCStatus("fmt?");
constexpr OSStatus kAudioFileUnsupportedPropertyError = fourCCStatus("pty?");
constexpr OSStatus kAudioFileBadPropertySizeError = fourCCStatus("!siz");
constexpr OSStatus kAudioFilePermissionsError = fourCCStatus("prm?");
constexpr OSStatus kAudioFileInvalidPacketOffsetError = fourCCStatus("pck?");
constexpr OSStatus kAudioFileFileNotFoundError = -43;
constexpr OSStatus kAudioFileNotOpenError = -38;

class AudioFile {
public:
    // Creates a WAVE file at a local file URL for the given linear PCM format. Without the erase
    // flag an existing file is an error; with it the file is replaced.
    static OSStatus createWithUrl(const QUrl& url, AudioFileTypeID type,
                                  const AudioStreamBasicDescription& format, quint32 flags,
                                  std::unique_ptr<AudioFile>* outFile);
    ~AudioFile(); // closes the file if still open

    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Writes *ioNumPackets packets from buffer at packet index startingPacket; on return
    // *ioNumPackets holds the number written. Packet descriptions are not needed for PCM and are
    // ignored. Writing past the end leaves silence in between.
    OSStatus writePackets(bool useCache, quint32 numBytes,
                          const AudioStreamPacketDescription* packetDescriptions,
                          qint64 startingPacket, quint32* ioNumPackets, const void* buffer);

    OSStatus getPropertyInfo(AudioFilePropertyID property, quint32* outDataSize,
                             quint32* isWritable) const;
    OSStatus getProperty(AudioFilePropertyID property, quint32* ioDataSize, void* outData) const;
    OSStatus setProperty(AudioFilePropertyID property, quint32 dataSize, const void* data);

    // Writes the final sizes into the header and closes. Further calls fail with
    // kAudioFileNotOpenError.
    OSStatus close();

private:
    AudioFile(const AudioStreamBasicDescription& format);

    QFile m_file;
    AudioStreamBasicDescription m_format;
    qint64 m_dataBytes = 0;
};
