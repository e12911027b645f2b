/*
 * Writes linear PCM as a RIFF WAVE file through QFile. createWithUrl checks the URL, type and
 * format, truncates the file and writes a header with a data size of 0. writePackets places
 * packets at byte offsets after that header and keeps the furthest byte written in m_dataBytes.
 * close() writes the real data size into the header. The format is fixed at creation and can be
 * read back through getProperty, but no property can be set.
 */
#include "AudioFile.h"

#include "WaveFormat.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace {

// True only for packed little-endian linear PCM with one frame per packet: 32-bit float, or signed
// 16-, 24- or 32-bit integers. For example, 2 channels of 16 bits need mBytesPerFrame and
// mBytesPerPacket both equal to 2 * 16 / 8 = 4.
bool writableFormat(const AudioStreamBasicDescription& f)
{
    if (f.mFormatID != kAudioFormatLinearPCM || (f.mFormatFlags & kAudioFormatFlagIsBigEndian))
        return false;
    if (f.mSampleRate < 1 || f.mSampleRate > 1e6 || f.mChannelsPerFrame < 1 ||
        f.mChannelsPerFrame > 32 || f.mFramesPerPacket != 1)
        return false;
    const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool bitsOk =
        isFloat ? f.mBitsPerChannel == 32
                : (f.mBitsPerChannel == 16 || f.mBitsPerChannel == 24 || f.mBitsPerChannel == 32);
    // WAVE integer samples wider than 8 bits are signed and packed.
    if (!isFloat && !(f.mFormatFlags & kAudioFormatFlagIsSignedInteger))
        return false;
    return bitsOk && f.mBytesPerFrame == f.mChannelsPerFrame * f.mBitsPerChannel / 8 &&
           f.mBytesPerPacket == f.mBytesPerFrame;
}

} // namespace

AudioFile::AudioFile(const AudioStreamBasicDescription& format)
    : m_format(format)
{}

AudioFile::~AudioFile()
{
    close();
}

OSStatus AudioFile::createWithUrl(const QUrl& url, AudioFileTypeID type,
                                  const AudioStreamBasicDescription& format, quint32 flags,
                                  std::unique_ptr<AudioFile>* outFile)
{
    if (!outFile)
        return kAudio_ParamError;
    // Cleared first so that every failure below leaves *outFile empty.
    outFile->reset();
    if (!url.isLocalFile())
        return kAudioFileUnspecifiedError;
    if (type != kAudioFileWAVEType)
        return kAudioFileUnsupportedFileTypeError;
    if (!writableFormat(format))
        return kAudioFileUnsupportedDataFormatError;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.dir().exists())
        return kAudioFileFileNotFoundError;
    // An existing file is replaced only with kAudioFileFlags_EraseFile; without that flag the call
    // fails before anything is opened.
    if (info.exists() && !(flags & kAudioFileFlags_EraseFile))
        return kAudioFilePermissionsError;

    std::unique_ptr<AudioFile> file(new AudioFile(format));
    file->m_file.setFileName(path);
    // Truncate empties a replaced file. The header written next gives a data size of 0 until
    // close() rewrites it.
    if (!file->m_file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
        return kAudioFilePermissionsError;
    const quint16 tag =
        (format.mFormatFlags & kAudioFormatFlagIsFloat) ? kWaveFormatFloat : kWaveFormatPcm;
    const QByteArray header = waveHeader(tag, int(format.mChannelsPerFrame),
                                         int(format.mSampleRate), int(format.mBitsPerChannel), 0);
    if (file->m_file.write(header) != header.size())
        return kAudioFilePermissionsError;
    *outFile = std::move(file);
    return noErr;
}

OSStatus AudioFile::writePackets(bool, quint32 numBytes, const AudioStreamPacketDescription*,
                                 qint64 startingPacket, quint32* ioNumPackets, const void* buffer)
{
    if (!m_file.isOpen())
        return kAudioFileNotOpenError;
    if (!ioNumPackets || (!buffer && *ioNumPackets > 0))
        return kAudio_ParamError;
    if (startingPacket < 0)
        return kAudioFileInvalidPacketOffsetError;
    const qint64 packetBytes = m_format.mBytesPerPacket;
    // Only whole packets that fit in numBytes are written. With 4-byte packets, numBytes 10 and
    // *ioNumPackets 5 give min(5, 10 / 4) = 2 packets, or 8 bytes; startingPacket 3 puts them at
    // byte 12 after the header.
    const quint32 packets = quint32(std::min<qint64>(*ioNumPackets, numBytes / packetBytes));
    *ioNumPackets = 0;
    const qint64 bytes = qint64(packets) * packetBytes;
    // The limit below also leaves room in 32 bits for the header and for the pad byte that close()
    // may add.
    const qint64 offset = startingPacket * packetBytes;
    // A WAVE data chunk cannot grow past 4 GiB.
    if (offset + bytes > qint64(0xFFFFFFFF) - kWaveHeaderSize - 1)
        return kAudioFileInvalidPacketOffsetError;
    if (!m_file.seek(kWaveHeaderSize + offset) ||
        m_file.write(static_cast<const char*>(buffer), bytes) != bytes)
        return kAudioFilePermissionsError;
    // m_dataBytes is the end of the furthest write, so rewriting earlier packets never makes it
    // smaller.
    m_dataBytes = std::max(m_dataBytes, offset + bytes);
    *ioNumPackets = packets;
    return noErr;
}

OSStatus AudioFile::getPropertyInfo(AudioFilePropertyID property, quint32* outDataSize,
                                    quint32* isWritable) const
{
    quint32 size = 0;
    // No property is reported writable, which matches setProperty refusing all of them.
    quint32 writable = 0;
    switch (property) {
    case kAudioFilePropertyMagicCookieData:
        break; // WAVE PCM has no codec cookie and no place for one
    case kAudioFilePropertyDataFormat:
        size = sizeof(AudioStreamBasicDescription);
        break;
    case kAudioFilePropertyAudioDataPacketCount:
        size = sizeof(quint64);
        break;
    default:
        return kAudioFileUnsupportedPropertyError;
    }
    if (outDataSize)
        *outDataSize = size;
    if (isWritable)
        *isWritable = writable;
    return noErr;
}

OSStatus AudioFile::getProperty(AudioFilePropertyID property, quint32* ioDataSize,
                                void* outData) const
{
    if (!ioDataSize || !outData)
        return kAudio_ParamError;
    switch (property) {
    case kAudioFilePropertyDataFormat:
        // The caller's size must match exactly; a larger buffer is refused as well.
        if (*ioDataSize != sizeof(AudioStreamBasicDescription))
            return kAudioFileBadPropertySizeError;
        std::memcpy(outData, &m_format, sizeof m_format);
        return noErr;
    case kAudioFilePropertyAudioDataPacketCount: {
        if (*ioDataSize != sizeof(quint64))
            return kAudioFileBadPropertySizeError;
        // Counts packets up to the furthest byte written, including any gaps left by out-of-order
        // writes.
        const quint64 packets = quint64(m_dataBytes / m_format.mBytesPerPacket);
        std::memcpy(outData, &packets, sizeof packets);
        return noErr;
    }
    default:
        return kAudioFileUnsupportedPropertyError;
    }
}

OSStatus AudioFile::setProperty(AudioFilePropertyID, quint32, const void*)
{
    // None of this writer's properties can be changed, the cookie included.
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFile::close()
{
    // A second close, such as the destructor's after an explicit one, returns
    // kAudioFileNotOpenError and leaves the file alone.
    if (!m_file.isOpen())
        return kAudioFileNotOpenError;
    const quint16 tag =
        (m_format.mFormatFlags & kAudioFormatFlagIsFloat) ? kWaveFormatFloat : kWaveFormatPcm;
    // quint32(m_dataBytes) keeps every bit, because writePackets refuses writes that would push
    // the data past 4 GiB.
    const QByteArray header =
        waveHeader(tag, int(m_format.mChannelsPerFrame), int(m_format.mSampleRate),
                   int(m_format.mBitsPerChannel), quint32(m_dataBytes));
    // Sets the file length to exactly header plus data before the header is rewritten.
    bool ok = m_file.resize(kWaveHeaderSize + m_dataBytes);
    // RIFF chunks are padded to an even length. The pad byte is not counted in the data size
    // written into the header.
    if (m_dataBytes & 1)
        ok = ok && m_file.seek(kWaveHeaderSize + m_dataBytes) && m_file.write("\0", 1) == 1;
    ok = ok && m_file.seek(0) && m_file.write(header) == header.size();
    // The file is closed even when a step failed, so the error is reported once and later calls
    // find the file not open.
    m_file.close();
    return ok ? noErr : kAudioFilePermissionsError;
}
