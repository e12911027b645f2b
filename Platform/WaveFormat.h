#pragma once

#include <QByteArray>
#include <QString>

// Reading and writing the RIFF WAVE container: the parts that the recorder, the file microphone
// and the players share. Pure functions of bytes.

constexpr quint16 kWaveFormatPcm = 1;
constexpr quint16 kWaveFormatFloat = 3;
constexpr quint16 kWaveFormatExtensible = 0xFFFE;
constexpr int kWaveHeaderSize = 44; // the canonical header this program writes

struct WaveAudio {
    quint16 formatTag = 0; // kWaveFormatPcm or kWaveFormatFloat once parsed (extensible resolved)
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    QByteArray data; // the samples: whole frames only, as present in the bytes

    int bytesPerFrame() const { return channels * bitsPerSample / 8; }
    qint64 frames() const { return bytesPerFrame() > 0 ? data.size() / bytesPerFrame() : 0; }
    bool isPcm16() const { return formatTag == kWaveFormatPcm && bitsPerSample == 16; }
};

struct WaveParseResult {
    enum Status {
        NotWave,     // not a RIFF WAVE container at all
        Unsupported, // a WAVE container whose samples this program cannot decode
        Ok,
    };
    Status status = NotWave;
    WaveAudio audio;
    QString problem; // why it is not Ok, for the log
};

// Reads a WAVE file held in memory. Chunks in any order, odd sizes padded, unknown chunks
// skipped; a data chunk that claims more than is present is cut to what is there.
WaveParseResult parseWave(const QByteArray& bytes);

// The 44-byte header of a WAVE file of integer PCM (or 32-bit float) with dataBytes of samples.
QByteArray waveHeader(quint16 formatTag, int channels, int sampleRate, int bitsPerSample,
                      quint32 dataBytes);

// The samples of audio as 16-bit signed little-endian PCM at the given rate and channel count.
// Channels are averaged down to one or the first is repeated up; rates are converted by linear
// interpolation. Returns empty data when audio cannot be decoded.
QByteArray toPcm16(const WaveAudio& audio, int sampleRate, int channels);
