#include "QtAudioInput.h"

#include <QAudioSource>
#include <QMediaDevices>

namespace {
constexpr int kBufferMs = 10;
} // namespace

QtAudioInput::QtAudioInput()
    : m_device(QMediaDevices::defaultAudioInput())
{}

QtAudioInput::~QtAudioInput()
{
    stop();
}

double QtAudioInput::hardwareSampleRate() const
{
    return m_device.isNull() ? 0.0 : double(m_device.preferredFormat().sampleRate());
}

OSStatus QtAudioInput::start(int sampleRate, int channels, Sink sink)
{
    if (m_source)
        return noErr;
    if (m_device.isNull()) {
        qCWarning(lcAudio) << "no audio input device";
        return kAudioQueueErr_InvalidDevice;
    }
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    m_source = std::make_unique<QAudioSource>(m_device, format);
    // A small capture buffer: the first frames of a press are handed on after about 10 ms
    // instead of after the device's default buffer (several times that) has filled.
    m_source->setBufferSize(qsizetype(sampleRate) * channels * 2 * kBufferMs / 1000);
    m_sink = std::move(sink);
    m_frameBytes = qsizetype(channels) * 2;
    m_partial.clear();
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        qCWarning(lcAudio) << "audio input" << m_device.description()
                           << "did not start:" << m_source->error();
        m_io = nullptr;
        m_source.reset();
        return kAudioQueueErr_CannotStart;
    }
    QObject::connect(m_io, &QIODevice::readyRead, m_source.get(), [this] { drain(); });
    return noErr;
}

void QtAudioInput::drain()
{
    if (!m_io)
        return;
    // Only whole frames go out, so that buffers never split one.
    m_partial += m_io->readAll();
    const qsizetype whole = m_partial.size() - m_partial.size() % m_frameBytes;
    if (whole > 0) {
        m_sink(m_partial.constData(), whole);
        m_partial.remove(0, whole);
    }
}

void QtAudioInput::stop()
{
    if (!m_source)
        return;
    drain();
    m_source->stop();
    m_io = nullptr;
    m_source.reset();
    m_sink = nullptr;
}
