/*
 * Reads RIFF WAVE bytes into format fields and a sample block, writes the 44-byte header, and
 * converts decodable audio to 16-bit PCM at a chosen rate and channel count. toPcm16 reads each
 * sample as a real number through sampleAt, mixes or copies channels, resamples by linear
 * interpolation and rounds back with toInt16.
 */
#include "WaveFormat.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

quint16 u16(const char* p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const char* p)
{
    return qFromLittleEndian<quint32>(p);
}

void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

bool decodable(int tag, int bits)
{
    // Integer PCM of 8, 16, 24 or 32 bits and 32-bit float are the only layouts sampleAt reads.
    if (tag == kWaveFormatPcm)
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    return tag == kWaveFormatFloat && bits == 32;
}

// One sample as a value in [-1, 1).
double sampleAt(const WaveAudio& a, const char* p)
{
    if (a.formatTag == kWaveFormatFloat) {
        float f;
        std::memcpy(&f, p, 4);
        // NaN and infinity become silence and float values outside [-1, 1] are clamped.
        return std::isfinite(f) ? std::clamp(double(qFromLittleEndian(f)), -1.0, 1.0) : 0.0;
    }
    switch (a.bitsPerSample) {
    case 8:
        // 8-bit samples are unsigned around 128: byte 0 gives -1.0, byte 255 gives 127/128.
        return (int(quint8(*p)) - 128) / 128.0;
    case 16:
        return qint16(u16(p)) / 32768.0;
    case 24: {
        // Placing the three bytes in the top of a 32-bit word and shifting right by 8 sign-extends
        // them: bytes 00 00 80 give -8388608, so -1.0.
        const qint32 v = qint32((quint32(quint8(p[0])) << 8) | (quint32(quint8(p[1])) << 16) |
                                (quint32(quint8(p[2])) << 24)) >>
                         8;
        return v / 8388608.0;
    }
    default:
        return qint32(u32(p)) / 2147483648.0;
    }
}

qint16 toInt16(double v)
{
    // 1.0 rounds to 32768 and is clamped to 32767; -1.0 gives -32768.
    return qint16(std::clamp(std::lround(v * 32768.0), -32768L, 32767L));
}

} // namespace

WaveParseResult parseWave(const QByteArray& bytes)
{
    WaveParseResult result;
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        result.problem = QStringLiteral("not a RIFF WAVE file");
        return result;
    }
    // From here the input is WAVE, so later problems report Unsupported rather than the default
    // status.
    result.status = WaveParseResult::Unsupported;
    const char* base = bytes.constData();
    const qint64 end = bytes.size();
    qint64 pos = 12;
    bool haveFormat = false;
    bool haveData = false;
    WaveAudio& audio = result.audio;
    int rawTag = 0;
    while (pos + 8 <= end && !haveData) {
        const QByteArray id(base + pos, 4);
        const qint64 size = u32(base + pos + 4);
        const qint64 bodyStart = pos + 8;
        // A chunk that claims more bytes than remain is read up to the end of the input.
        const qint64 available = std::min(size, end - bodyStart);
        if (id == "fmt ") {
            if (available < 16) {
                result.problem = QStringLiteral("format chunk too short");
                return result;
            }
            const char* f = base + bodyStart;
            rawTag = u16(f);
            audio.formatTag = quint16(rawTag);
            audio.channels = u16(f + 2);
            // The rate is capped at 2^30 so it stays within int.
            audio.sampleRate = int(std::min<quint32>(u32(f + 4), 1u << 30));
            audio.bitsPerSample = u16(f + 14);
            if (rawTag == kWaveFormatExtensible && available >= 26)
                audio.formatTag = u16(f + 24); // first two bytes of the sub-format GUID
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                result.problem = QStringLiteral("data before format");
                return result;
            }
            audio.data = bytes.mid(bodyStart, available);
            haveData = true;
        }
        // Chunks are padded to even size: a 5-byte chunk at 12 moves the walk to 12 + 8 + 5 + 1 =
        // 26. A data chunk ends the walk, so chunks after it are not read.
        pos = bodyStart + size + (size & 1);
    }
    if (!haveFormat || !haveData) {
        result.problem = QStringLiteral("no format or no data chunk");
        return result;
    }
    if (!decodable(audio.formatTag, audio.bitsPerSample) || audio.channels < 1 ||
        audio.channels > 32 || audio.sampleRate < 1) {
        result.problem = QStringLiteral("unsupported sample format (tag %1, %2 bits, %3 channels)")
                             .arg(rawTag)
                             .arg(audio.bitsPerSample)
                             .arg(audio.channels);
        return result;
    }
    audio.data.truncate(audio.frames() * audio.bytesPerFrame());
    result.status = WaveParseResult::Ok;
    return result;
}

QByteArray waveHeader(quint16 formatTag, int channels, int sampleRate, int bitsPerSample,
                      quint32 dataBytes)
{
    const quint32 blockAlign = quint32(channels * bitsPerSample / 8);
    QByteArray h;
    h.reserve(kWaveHeaderSize);
    h.append("RIFF", 4);
    // The RIFF size counts a pad byte after odd-sized data.
    put32(h, 36 + dataBytes + (dataBytes & 1));
    h.append("WAVEfmt ", 8);
    put32(h, 16);
    put16(h, formatTag);
    put16(h, quint16(channels));
    put32(h, quint32(sampleRate));
    put32(h, quint32(sampleRate) * blockAlign);
    put16(h, quint16(blockAlign));
    put16(h, quint16(bitsPerSample));
    h.append("data", 4);
    put32(h, dataBytes);
    return h;
}

QByteArray toPcm16(const WaveAudio& audio, int sampleRate, int channels)
{
    if (!decodable(audio.formatTag, audio.bitsPerSample) || audio.channels < 1 ||
        audio.sampleRate < 1 || sampleRate < 1 || channels < 1)
        return {};
    // Audio already in the wanted format is returned as is, skipping the floating-point round
    // trip.
    if (audio.isPcm16() && audio.sampleRate == sampleRate && audio.channels == channels)
        return audio.data;

    const qint64 inFrames = audio.frames();
    const int inBytes = audio.bitsPerSample / 8;
    const int inFrameBytes = audio.bytesPerFrame();
    // First the channel layout, at the source rate.
    std::vector<double> mixed(size_t(inFrames) * size_t(channels));
    for (qint64 i = 0; i < inFrames; ++i) {
        const char* frame = audio.data.constData() + i * inFrameBytes;
        double* out = mixed.data() + i * channels;
        if (channels == 1) {
            double sum = 0;
            for (int c = 0; c < audio.channels; ++c)
                sum += sampleAt(audio, frame + c * inBytes);
            // Mono output is the mean of all source channels.
            out[0] = sum / audio.channels;
        } else {
            for (int c = 0; c < channels; ++c)
                out[c] = sampleAt(audio, frame + std::min(c, audio.channels - 1) * inBytes);
        }
    }
    // Then the rate.
    const qint64 outFrames =
        audio.sampleRate == sampleRate ? inFrames : inFrames * sampleRate / audio.sampleRate;
    QByteArray out(outFrames * channels * 2, Qt::Uninitialized);
    char* o = out.data();
    const double step = double(audio.sampleRate) / sampleRate;
    for (qint64 i = 0; i < outFrames; ++i) {
        const double at = i * step;
        // With step 5.5125, output frame 1 sits at 5.5125, so it blends source frames 5 and 6 with
        // t = 0.5125; both indices are clamped to the last frame at the end.
        const qint64 i0 = std::min<qint64>(qint64(at), inFrames - 1);
        const qint64 i1 = std::min<qint64>(i0 + 1, inFrames - 1);
        const double t = at - double(i0);
        for (int c = 0; c < channels; ++c) {
            const double v =
                mixed[size_t(i0 * channels + c)] * (1 - t) + mixed[size_t(i1 * channels + c)] * t;
            qToLittleEndian(toInt16(v), o);
            o += 2;
        }
    }
    return out;
}
