#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AudioPlayerEngine;

// Told on the main thread, from the event loop, never from inside play(). A delegate that wants
// the engine gone calls deleteLater() on it rather than deleting it during the callback.
class AudioPlayerEngineDelegate {
public:
    virtual ~AudioPlayerEngineDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayerEngine* player, bool successfully) = 0;
    virtual void audioPlayerDecodeErrorDidOccur(AudioPlayerEngine* player,
                                                const QString& error) = 0;
};

// Plays one sound held in memory, once: made from the data, given a volume, prepared, played;
// it ends with exactly one of finished or decode error. Main thread only.
class AudioPlayerEngine : public QObject {
    Q_OBJECT
public:
    // The player for data on an output: an empty speakerFile means the system's default output
    // (PCM WAVE through QAudioSink, anything else through QMediaPlayer), any other path a WAVE
    // file that everything played is appended to. No player when the data is not audio that the
    // output can take (error says why).
    static std::unique_ptr<AudioPlayerEngine>
    fromData(const QByteArray& data, const QString& speakerFile, QString* error = nullptr);

    void setDelegate(AudioPlayerEngineDelegate* delegate) { m_delegate = delegate; }
    AudioPlayerEngineDelegate* delegate() const { return m_delegate; }

    float volume() const { return m_volume; }
    void setVolume(float volume);

    // Gets the output ready; false when it cannot be. play() prepares if needed.
    virtual bool prepareToPlay() = 0;
    // True when playback has started; a callback follows then, and only then.
    virtual bool play() = 0;
    virtual bool isPlaying() const = 0;

protected:
    using QObject::QObject;
    virtual void volumeChanged() {}
    // For the back-ends: end playback and tell the delegate once.
    void finish(bool successfully);
    void fail(const QString& error);

private:
    AudioPlayerEngineDelegate* m_delegate = nullptr;
    float m_volume = 1.0f;
    bool m_ended = false;
};
