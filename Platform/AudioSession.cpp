/*
 * Holds the session state the recorder checks: a category, an active flag and a list of property
 * listeners. Capture inputs are made on demand from the microphone file path, and each hardware
 * property is read from a fresh input. Only when the system's default input is used does it watch
 * Qt Multimedia for input changes. It passes those changes on to the route-change and
 * input-availability listeners.
 */
#include "AudioSession.h"

#include <QMediaDevices>

#include <cstring>

namespace {

// Copies a value out only when the caller's size matches exactly; a null size or buffer is a
// parameter error.
template <typename T> OSStatus copyOut(const T& value, quint32* ioDataSize, void* outData)
{
    if (!ioDataSize || !outData)
        return kAudio_ParamError;
    if (*ioDataSize != sizeof(T))
        return kAudioSessionBadPropertySizeError;
    std::memcpy(outData, &value, sizeof(T));
    return noErr;
}

// The categories that setProperty accepts; any other value is refused.
bool knownCategory(quint32 category)
{
    switch (category) {
    case kAudioSessionCategory_AmbientSound:
    case kAudioSessionCategory_SoloAmbientSound:
    case kAudioSessionCategory_MediaPlayback:
    case kAudioSessionCategory_RecordAudio:
    case kAudioSessionCategory_PlayAndRecord:
        return true;
    default:
        return false;
    }
}

} // namespace

AudioSession::AudioSession(const QString& micFile, QObject* parent)
    : QObject(parent)
    , m_micFile(micFile)
{
    // A microphone file never changes, so device changes are watched only when the system's input
    // is in use.
    if (m_micFile.isEmpty()) {
        m_devices = std::make_unique<QMediaDevices>();
        connect(m_devices.get(), &QMediaDevices::audioInputsChanged, this,
                &AudioSession::inputsChanged);
    }
}

AudioSession::~AudioSession() = default;

OSStatus AudioSession::initialize(AudioSessionInterruptionListener listener, void* clientData)
{
    // Initialization happens once; later calls fail and keep the first interruption listener.
    if (m_initialized)
        return kAudioSessionAlreadyInitialized;
    m_initialized = true;
    m_interruptionListener = listener;
    m_interruptionClientData = clientData;
    return noErr;
}

OSStatus AudioSession::addPropertyListener(AudioSessionPropertyID property,
                                           AudioSessionPropertyListener listener, void* clientData)
{
    if (!listener)
        return kAudio_ParamError;
    // Only these three properties take listeners. inputsChanged() calls the route-change and
    // input-availability ones.
    if (property != kAudioSessionProperty_AudioRouteChange &&
        property != kAudioSessionProperty_AudioInputAvailable &&
        property != kAudioSessionProperty_AudioCategory)
        return kAudioSessionUnsupportedPropertyError;
    m_listeners.append({property, listener, clientData});
    return noErr;
}

OSStatus AudioSession::removePropertyListener(AudioSessionPropertyID property,
                                              AudioSessionPropertyListener listener,
                                              void* clientData)
{
    // Removes every entry matching all three values, and succeeds even when none matched.
    m_listeners.removeIf([&](const Listener& l) {
        return l.property == property && l.listener == listener && l.clientData == clientData;
    });
    return noErr;
}

OSStatus AudioSession::getProperty(AudioSessionPropertyID property, quint32* ioDataSize,
                                   void* outData) const
{
    switch (property) {
    case kAudioSessionProperty_AudioCategory:
        return copyOut(m_category, ioDataSize, outData);
    case kAudioSessionProperty_CurrentHardwareSampleRate:
        // Each query builds a new input for the current microphone path and asks it.
        return copyOut(newInput()->hardwareSampleRate(), ioDataSize, outData);
    case kAudioSessionProperty_CurrentHardwareInputNumberChannels:
        return copyOut(newInput()->inputChannelCount(), ioDataSize, outData);
    case kAudioSessionProperty_AudioInputAvailable:
        return copyOut(quint32(newInput()->isAvailable() ? 1 : 0), ioDataSize, outData);
    default:
        return kAudioSessionUnsupportedPropertyError;
    }
}

OSStatus AudioSession::setProperty(AudioSessionPropertyID property, quint32 dataSize,
                                   const void* data)
{
    if (property != kAudioSessionProperty_AudioCategory)
        return kAudioSessionUnsupportedPropertyError;
    if (!data)
        return kAudio_ParamError;
    if (dataSize != sizeof(quint32))
        return kAudioSessionBadPropertySizeError;
    quint32 category;
    std::memcpy(&category, data, sizeof category);
    // An unknown category is refused and the current one is kept.
    if (!knownCategory(category))
        return kAudio_ParamError;
    m_category = category;
    return noErr;
}

OSStatus AudioSession::setActive(bool active)
{
    // Only a flag, but AudioQueue::start() fails while it is false.
    m_active = active;
    return noErr;
}

bool AudioSession::allowsRecording() const
{
    return m_category == kAudioSessionCategory_RecordAudio ||
           m_category == kAudioSessionCategory_PlayAndRecord;
}

std::unique_ptr<AudioInput> AudioSession::newInput() const
{
    return AudioInput::create(m_micFile);
}

void AudioSession::inputsChanged()
{
    // Availability is read once, and the same value goes to every input-availability listener.
    // Route-change listeners get no data.
    const quint32 available = newInput()->isAvailable() ? 1 : 0;
    // A listener may remove itself while being told.
    const QList<Listener> listeners = m_listeners;
    for (const Listener& l : listeners) {
        if (l.property == kAudioSessionProperty_AudioRouteChange)
            l.listener(l.clientData, l.property, 0, nullptr);
        else if (l.property == kAudioSessionProperty_AudioInputAvailable)
            l.listener(l.clientData, l.property, sizeof available, &available);
    }
}
