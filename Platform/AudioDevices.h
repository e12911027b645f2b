#pragma once

#include "AudioPlayerEngine.h"
#include "AudioSession.h"

#include <QObject>
#include <QString>

#include <memory>

// Where sound comes from and goes to, chosen once from the command line and shared by the
// recorder and every player. Main thread; outlives the recorders and players given it.
class AudioDevices : public QObject {
    Q_OBJECT
public:
    // micFile: empty for the system's default input through Qt Multimedia, else a 16-bit PCM
    // WAVE file played as the microphone in real time, looping. speakerFile: empty for the
    // system's default output, else a WAVE file that every sound played is appended to.
    AudioDevices(const QString& micFile, const QString& speakerFile, QObject* parent = nullptr);

    AudioSession* session() { return &m_session; }
    QString micFile() const { return m_micFile; }
    QString speakerFile() const { return m_speakerFile; }

    // A player for data on this output, or none when the data is not audio it can take.
    std::unique_ptr<AudioPlayerEngine> newPlayer(const QByteArray& data,
                                                 QString* error = nullptr) const;

private:
    QString m_micFile;
    QString m_speakerFile;
    AudioSession m_session;
};
