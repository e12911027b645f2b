/*
 * Plays a WAVE file of 16-bit PCM as if it were microphone input. start() reads and parses the
 * whole file, converts it once to the requested rate and channel count, then runs a 10 ms precise
 * timer whose ticks call deliverDue(). deliverDue() hands the sink every frame that real time says
 * is due, wrapping to the buffer's start so the file loops. stop(), also run by the destructor,
 * flushes what is due and then drops the timer, sink and samples. hardwareSampleRate() parses only
 * a prefix of the file to read its own rate.
 */
#include "FileAudioInput.h"

#include "WaveFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {
// Delivery period: short against any buffer the queue uses, long enough to cost nothing.
constexpr int kTickMs = 10;
} // namespace

FileAudioInput::FileAudioInput(const QString& path)
    : m_path(path)
{}

FileAudioInput::~FileAudioInput()
{
    stop();
}

double FileAudioInput::hardwareSampleRate() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    // The format chunk comes first in practice; a prefix parses with its data cut short.
    const WaveParseResult parsed = parseWave(file.read(64 * 1024));
    return parsed.status == WaveParseResult::Ok ? double(parsed.audio.sampleRate) : 0.0;
}

bool FileAudioInput::isAvailable() const
{
    return QFileInfo(m_path).isReadable();
}

OSStatus FileAudioInput::start(int sampleRate, int channels, Sink sink)
{
    // A second start() while running returns noErr and keeps the first sink; the new one is
    // dropped.
    if (m_timer)
        return noErr;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAudio) << "microphone file" << m_path
                           << "cannot be read:" << file.errorString();
        return kAudioQueueErr_InvalidDevice;
    }
    const WaveParseResult parsed = parseWave(file.readAll());
    if (parsed.status != WaveParseResult::Ok || !parsed.audio.isPcm16() ||
        parsed.audio.frames() == 0) {
        qCWarning(lcAudio) << "microphone file" << m_path
                           << "is not a WAVE file of 16-bit PCM samples:" << parsed.problem;
        return kAudioFormatUnsupportedDataFormatError;
    }
    m_samples = toPcm16(parsed.audio, sampleRate, channels);
    m_frameBytes = qint64(channels) * 2;
    // At least one whole frame is required, so totalFrames in deliverDue() is never zero.
    if (m_samples.size() < m_frameBytes)
        return kAudioFormatUnsupportedDataFormatError;
    m_rate = sampleRate;
    m_sink = std::move(sink);
    m_delivered = 0;
    m_clock.start();
    m_timer = std::make_unique<QTimer>();
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(kTickMs);
    // The timer is the connection's context, so resetting it in stop() also cuts the lambda that
    // captures this.
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { deliverDue(); });
    m_timer->start();
    return noErr;
}

void FileAudioInput::deliverDue()
{
    // Frames are due by the clock, not by counting ticks, so late ticks do not slow the stream.
    const qint64 due = m_clock.nsecsElapsed() / 1000 * m_rate / 1000000;
    const qint64 totalFrames = m_samples.size() / m_frameBytes;
    // Each pass delivers up to the buffer's end. E.g. with a 1000-frame buffer, 900 delivered and
    // 1200 due, the first pass sends 100 frames from 900, the second 200 from 0.
    while (m_delivered < due) {
        const qint64 at = m_delivered % totalFrames;
        const qint64 frames = std::min(due - m_delivered, totalFrames - at);
        m_sink(m_samples.constData() + at * m_frameBytes, frames * m_frameBytes);
        m_delivered += frames;
    }
}

void FileAudioInput::stop()
{
    if (!m_timer)
        return;
    // Frames due up to now reach the sink before it is dropped.
    deliverDue();
    m_timer.reset();
    m_sink = nullptr;
    m_samples.clear();
}
