#pragma once

#include "WaveFormat.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <unistd.h>

#include <cstdio>

// A recognisable sound: frame i of channel c holds a value that differs from its neighbours, so
// a recording of it can be compared sample by sample, loop seams included.
inline qint16 patternSample(qint64 frame, int channel = 0)
{
    return qint16((frame * 37 + channel * 1001) % 60001 - 30000);
}

inline QByteArray patternPcm16(qint64 frames, int channels = 1)
{
    QByteArray out(frames * channels * 2, Qt::Uninitialized);
    char* p = out.data();
    for (qint64 i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            qToLittleEndian(patternSample(i, c), p);
            p += 2;
        }
    }
    return out;
}

inline QByteArray waveBytes(const QByteArray& samples, int rate, int channels, int bits = 16,
                            quint16 tag = kWaveFormatPcm)
{
    return waveHeader(tag, channels, rate, bits, quint32(samples.size())) + samples;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Expected bytes of a looping 16-bit mono source of `period` frames, read from its start.
inline QByteArray loopedPattern(qint64 frames, qint64 period)
{
    const QByteArray one = patternPcm16(period);
    QByteArray out;
    out.reserve(frames * 2);
    while (out.size() < frames * 2)
        out += one.left(frames * 2 - out.size());
    return out;
}

// Collects what this process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = dup(fileno(stderr));
        dup2(fileno(m_file), fileno(stderr));
    }
    ~StderrCapture() { finish(); }
    QByteArray finish()
    {
        if (m_file) {
            std::fflush(stderr);
            dup2(m_saved, fileno(stderr));
            close(m_saved);
            std::rewind(m_file);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
                m_text.append(buf, qsizetype(n));
            std::fclose(m_file);
            m_file = nullptr;
        }
        return m_text;
    }

private:
    std::FILE* m_file = nullptr;
    int m_saved = -1;
    QByteArray m_text;
};
