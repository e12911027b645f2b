/*
 * Plays decoded WAVE audio through a QAudioSink on the default output. prepareToPlay() picks the
 * sink's sample format from the wave header, moves the samples into a QBuffer and builds the sink
 * once. play() starts the sink reading that buffer. onStateChanged() ends playback with
 * finish(true) when the sink goes idle at the buffer's end, or finish(false) when it stops with an
 * error.
 */
#include "SinkPlayerEngine.h"

#include "AudioTypes.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

SinkPlayerEngine::SinkPlayerEngine(const WaveAudio& audio)
    : m_audio(audio)
{}

SinkPlayerEngine::~SinkPlayerEngine()
{
    if (m_sink) {
        // Disconnecting first keeps onStateChanged() from running while the engine is being
        // destroyed.
        m_sink->disconnect(this);
        m_sink->stop();
    }
}

bool SinkPlayerEngine::prepareToPlay()
{
    if (m_sink)
        return true;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        qCWarning(lcAudio) << "no audio output device";
        return false;
    }
    m_format.setSampleRate(m_audio.sampleRate);
    m_format.setChannelCount(m_audio.channels);
    // The samples pass through unchanged except for 24-bit data, which is converted below.
    QByteArray samples = m_audio.data;
    if (m_audio.formatTag == kWaveFormatFloat)
        m_format.setSampleFormat(QAudioFormat::Float);
    else if (m_audio.bitsPerSample == 8)
        m_format.setSampleFormat(QAudioFormat::UInt8);
    else if (m_audio.bitsPerSample == 32)
        m_format.setSampleFormat(QAudioFormat::Int32);
    else
        m_format.setSampleFormat(QAudioFormat::Int16);
    // Sample layouts the output has no type for (24-bit) go out as 16-bit.
    if (m_audio.bitsPerSample == 24)
        samples = toPcm16(m_audio, m_audio.sampleRate, m_audio.channels);
    // After this the samples live only in the buffer. Clearing m_audio.data frees the copy, and
    // the m_sink guard keeps preparation from running a second time on the emptied data.
    m_buffer.setData(samples);
    m_audio.data.clear();
    m_sink = std::make_unique<QAudioSink>(device, m_format);
    m_sink->setVolume(volume());
    connect(m_sink.get(), &QAudioSink::stateChanged, this, &SinkPlayerEngine::onStateChanged);
    return true;
}

bool SinkPlayerEngine::play()
{
    if (m_playing)
        return true;
    if (!prepareToPlay())
        return false;
    // The buffer is opened on the first play and stays open afterwards.
    if (!m_buffer.isOpen() && !m_buffer.open(QIODevice::ReadOnly))
        return false;
    m_sink->start(&m_buffer);
    // An underrun is not treated as a failure to start. Any other error stops the sink and play()
    // returns false.
    if (m_sink->error() != QAudio::NoError && m_sink->error() != QAudio::UnderrunError) {
        qCWarning(lcAudio) << "audio output did not start:" << m_sink->error();
        m_sink->stop();
        return false;
    }
    m_playing = true;
    return true;
}

void SinkPlayerEngine::volumeChanged()
{
    if (m_sink)
        m_sink->setVolume(volume());
}

void SinkPlayerEngine::onStateChanged()
{
    if (!m_playing)
        return;
    const QAudio::State state = m_sink->state();
    // The sink can also go idle when starved mid-stream; only idle at the buffer's end counts as
    // finished.
    if (state == QAudio::IdleState && m_buffer.atEnd()) {
        m_playing = false;
        m_sink->stop();
        finish(true);
    } else if (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError) {
        m_playing = false;
        qCWarning(lcAudio) << "audio output stopped:" << m_sink->error();
        finish(false);
    }
}
