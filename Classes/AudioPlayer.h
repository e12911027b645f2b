#pragma once

#include "AudioPlayerEngine.h"
#include "DownloadSlots.h"
#include "UrlConnection.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AudioDevices;
class AudioPlayer;

class NetworkActivityIndicator;
class QNetworkAccessManager;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer* player) = 0;
};

// Downloads one voice message into memory and plays it at full volume, once. The player owns
// itself from playAudioFromUrl() on: it deletes itself (deleteLater) when playback has ended or
// failed, the download failed, or nothing could be played. Its QObject parent, if any, only
// ends it early. Main thread only.
class AudioPlayer : public QObject, public UrlConnectionDelegate, public AudioPlayerEngineDelegate {
    Q_OBJECT
public:
    // devices chooses the output; the network activity indicator shows while a message plays.
    AudioPlayer(AudioDevices* devices, QNetworkAccessManager* network,
                NetworkActivityIndicator* indicator, QObject* parent = nullptr);
    ~AudioPlayer() override;

    // A voice message lasts ten seconds at most: 160 KB of 8 kHz 16-bit samples. A few times
    // that is the most a download may bring, and it must be done within kDownloadDeadlineMs.
    static constexpr qint64 kMaxDownloadBytes = 1024 * 1024;
    static constexpr int kDownloadDeadlineMs = 30000;

    // Downloads wait for one of these slots when set (not owned).
    void setDownloadSlots(DownloadSlots* downloads) { m_slots = downloads; }

    void playAudioFromUrl(const QString& url);

    AudioPlayerDelegate* delegate() const { return m_delegate; }
    // Not owned; a delegate that goes away first sets it back to null.
    void setDelegate(AudioPlayerDelegate* delegate) { m_delegate = delegate; }

    // Download callbacks
    void connectionDidReceiveResponse(UrlConnection* connection,
                                      const UrlResponse& response) override;
    void connectionDidReceiveData(UrlConnection* connection, const QByteArray& data) override;
    void connectionDidFinishLoading(UrlConnection* connection) override;
    void connectionDidFailWithError(UrlConnection* connection, const UrlError& error) override;

    // Player callbacks
    void audioPlayerDidFinishPlaying(AudioPlayerEngine* player, bool successfully) override;
    void audioPlayerDecodeErrorDidOccur(AudioPlayerEngine* player, const QString& error) override;

signals:
    // The message is playing; seconds is its length when the data tells it, otherwise -1.
    void playbackStarted(double seconds);
    // The player is done: played is true when the message was heard to its end.
    void ended(bool played);

private:
    void startDownload(const QString& url);
    void releaseConnection();
    void releasePlayer();
    void done();

    std::unique_ptr<QByteArray> receivedData;
    AudioPlayerDelegate* m_delegate = nullptr;

    QPointer<AudioDevices> m_devices;
    QPointer<QNetworkAccessManager> m_network;
    QPointer<NetworkActivityIndicator> m_indicator;
    QPointer<DownloadSlots> m_slots;
    std::unique_ptr<UrlConnection> m_connection;
    std::unique_ptr<AudioPlayerEngine> m_player;
    bool m_httpError = false;
    bool m_done = false;
    bool m_played = false;
};
