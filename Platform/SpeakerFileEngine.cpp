/*
 * Plays a sound by converting it to 16-bit mono 8000 Hz PCM, scaling it by the volume and
 * appending it to a WAVE file, then running a single-shot timer for the sound's duration. The
 * append checks an existing file against the layout it writes and rewrites the header after each
 * sound.
 */
#include "SpeakerFileEngine.h"

#include "AudioTypes.h"

#include <QFile>
#include <QtEndian>

#include <cmath>

namespace {

QByteArray withVolume(QByteArray samples, float volume)
{
    // Volumes of 1 or more leave the samples unchanged; the loop scales each little-endian 16-bit
    // sample and leaves a trailing odd byte alone.
    if (volume >= 1.0f)
        return samples;
    char* p = samples.data();
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2) {
        const qint16 v = qFromLittleEndian<qint16>(p + i);
        qToLittleEndian(qint16(std::lround(v * double(volume))), p + i);
    }
    return samples;
}

} // namespace

SpeakerFileEngine::SpeakerFileEngine(const WaveParseResult& wave, const QString& path)
    : m_wave(wave)
    , m_path(path)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { finish(true); });
}

bool SpeakerFileEngine::play()
{
    if (m_started)
        return true;
    if (m_wave.status != WaveParseResult::Ok) {
        // Started, then the decoder gives up: reported from the event loop as a player would.
        m_started = true;
        // Deferring the failure to the event loop lets the caller see play() succeed before the
        // failure arrives.
        QTimer::singleShot(0, this, [this] { fail(m_wave.problem); });
        return true;
    }
    const QByteArray samples = withVolume(toPcm16(m_wave.audio, kSampleRate, kChannels), volume());
    QString error;
    if (!appendToSpeakerFile(m_path, samples, &error)) {
        qCWarning(lcAudio) << "speaker file" << m_path << error;
        return false;
    }
    m_started = true;
    // The converted samples are already in the file, so the source audio is no longer needed.
    m_wave.audio.data.clear();
    const qint64 frames = samples.size() / (2 * kChannels);
    // 16000 bytes of mono samples are 8000 frames, a timer of 1000 ms.
    m_timer.start(int(frames * 1000 / kSampleRate));
    return true;
}

bool appendToSpeakerFile(const QString& path, const QByteArray& samples, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        *error = file.errorString();
        return false;
    }
    qint64 dataBytes = 0;
    if (file.size() > 0) {
        const QByteArray header = file.read(kWaveHeaderSize);
        const WaveParseResult parsed = parseWave(header);
        // Only the layout this function writes is appended to: 44-byte header, data last.
        if (parsed.status != WaveParseResult::Ok || !parsed.audio.isPcm16() ||
            parsed.audio.channels != SpeakerFileEngine::kChannels ||
            parsed.audio.sampleRate != SpeakerFileEngine::kSampleRate ||
            header.mid(36, 4) != "data") {
            *error = QStringLiteral("is not a WAVE file of 16-bit mono samples at 8000 Hz");
            return false;
        }
        // The file's length wins over the header, should an earlier append have been cut short.
        dataBytes = (file.size() - kWaveHeaderSize) & ~qint64(1);
    }
    const qint64 total = dataBytes + samples.size();
    if (total > qint64(0xFFFFFFFF) - kWaveHeaderSize) {
        *error = QStringLiteral("is full");
        return false;
    }
    const QByteArray header = waveHeader(kWaveFormatPcm, SpeakerFileEngine::kChannels,
                                         SpeakerFileEngine::kSampleRate, 16, quint32(total));
    // Truncating first removes any stray tail, and the header is written after the samples so it
    // describes data already on disk.
    const bool ok = file.resize(kWaveHeaderSize + dataBytes) &&
                    file.seek(kWaveHeaderSize + dataBytes) &&
                    file.write(samples) == samples.size() && file.seek(0) &&
                    file.write(header) == header.size() && file.flush();
    if (!ok)
        *error = file.errorString();
    return ok;
}
