#pragma once

#include "AudioInput.h"
#include "AudioTypes.h"

#include <QList>
#include <QObject>

class QMediaDevices;

// The application's audio session: which category of use is declared (record or play), whether
// it is active, and what the hardware offers. It also makes the inputs that audio queues
// capture from. Main thread only.

using AudioSessionPropertyID = quint32;

constexpr AudioSessionPropertyID kAudioSessionProperty_AudioCategory = fourCC("acat");
constexpr AudioSessionPropertyID kAudioSessionProperty_CurrentHardwareSampleRate = fourCC("chsr");
constexpr AudioSessionPropertyID kAudioSessionProperty_CurrentHardwareInputNumberChannels =
    fourCC("chic");
constexpr AudioSessionPropertyID kAudioSessionProperty_AudioInputAvailable = fourCC("aiav");
constexpr AudioSessionPropertyID kAudioSessionProperty_AudioRouteChange = fourCC("roch");

constexpr quint32 kAudioSessionCategory_AmbientSound = fourCC("ambi");
constexpr quint32 kAudioSessionCategory_SoloAmbientSound = fourCC("solo");
constexpr quint32 kAudioSessionCategory_MediaPlayback = fourCC("medi");
constexpr quint32 kAudioSessionCategory_RecordAudio = fourCC("reca");
constexpr quint32 kAudioSessionCategory_PlayAndRecord = fourCC("plar");

constexpr quint32 kAudioSessionBeginInterruption = 1;
constexpr quint32 kAudioSessionEndInterruption = 0;

constexpr OSStatus kAudioSessionAlreadyInitialized = fourCCStatus("init");
constexpr OSStatus kAudioSessionUnsupportedPropertyError = fourCCStatus("pty?");
constexpr OSStatus kAudioSessionBadPropertySizeError = fourCCStatus("!siz");
constexpr OSStatus kAudioSessionNotActiveError = fourCCStatus("!act");
constexpr OSStatus kAudioSessionIncompatibleCategory = fourCCStatus("!cat");

using AudioSessionInterruptionListener = void (*)(void* clientData, quint32 interruptionState);
// Route changes pass no data; input availability passes its new quint32 value.
using AudioSessionPropertyListener = void (*)(void* clientData, AudioSessionPropertyID property,
                                              quint32 dataSize, const void* data);

class AudioSession : public QObject {
    Q_OBJECT
public:
    // micFile: empty for the system's default input, else a WAVE file that stands in for it.
    explicit AudioSession(const QString& micFile, QObject* parent = nullptr);
    ~AudioSession() override;

    // Records the interruption listener. Properties work without it; a second call fails.
    OSStatus initialize(AudioSessionInterruptionListener listener, void* clientData);
    // Listeners of kAudioSessionProperty_AudioRouteChange and _AudioInputAvailable are told
    // when the system's input devices change.
    OSStatus addPropertyListener(AudioSessionPropertyID property,
                                 AudioSessionPropertyListener listener, void* clientData);
    OSStatus removePropertyListener(AudioSessionPropertyID property,
                                    AudioSessionPropertyListener listener, void* clientData);

    OSStatus getProperty(AudioSessionPropertyID property, quint32* ioDataSize, void* outData) const;
    OSStatus setProperty(AudioSessionPropertyID property, quint32 dataSize, const void* data);
    OSStatus setActive(bool active);

    quint32 category() const { return m_category; }
    bool isActive() const { return m_active; }
    bool allowsRecording() const;

    // A new input of the session's kind, for an audio queue.
    std::unique_ptr<AudioInput> newInput() const;

private:
    struct Listener {
        AudioSessionPropertyID property;
        AudioSessionPropertyListener listener;
        void* clientData;
    };
    void inputsChanged();

    QString m_micFile;
    quint32 m_category = kAudioSessionCategory_SoloAmbientSound;
    bool m_active = false;
    bool m_initialized = false;
    AudioSessionInterruptionListener m_interruptionListener = nullptr;
    void* m_interruptionClientData = nullptr;
    QList<Listener> m_listeners;
    std::unique_ptr<QMediaDevices> m_devices; // watches the system's inputs
};
