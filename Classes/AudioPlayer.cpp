#include "AudioPlayer.h"

#include "AudioDevices.h"
#include "DownloadSlots.h"
#include "NetworkActivityIndicator.h"
#include "WaveFormat.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

AudioPlayer::AudioPlayer(AudioDevices* devices, QNetworkAccessManager* network,
                         NetworkActivityIndicator* indicator, QObject* parent)
    : QObject(parent)
    , m_devices(devices)
    , m_network(network)
    , m_indicator(indicator)
{}

AudioPlayer::~AudioPlayer()
{
    if (m_player)
        m_player->setDelegate(nullptr);
}

void AudioPlayer::playAudioFromUrl(const QString& url)
{
    if (m_connection || m_player || m_done)
        return;
    if (m_slots) {
        m_slots->request(
            this, [this, url] { startDownload(url); }, [this] { done(); });
        return;
    }
    startDownload(url);
}

void AudioPlayer::startDownload(const QString& url)
{
    QNetworkRequest request(QUrl(url, QUrl::StrictMode));
    // Not kept alive: an upload to the same service would otherwise reuse this connection and
    // be held back there (see SendHttpRequest).
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    m_connection = UrlConnection::start(m_network, request, this);
    if (!m_connection) {
        // Nothing can start: the player has no more work.
        done();
        return;
    }
    m_connection->setLimits(kMaxDownloadBytes, kDownloadDeadlineMs);
    receivedData = std::make_unique<QByteArray>();
}

void AudioPlayer::connectionDidReceiveResponse(UrlConnection*, const UrlResponse& response)
{
    if (receivedData)
        receivedData->clear();
    // An error page is no voice message.
    m_httpError = response.statusCode >= 300;
}

void AudioPlayer::connectionDidReceiveData(UrlConnection*, const QByteArray& data)
{
    if (receivedData && !m_httpError)
        receivedData->append(data);
}

void AudioPlayer::connectionDidFailWithError(UrlConnection*, const UrlError&)
{
    releaseConnection();
    receivedData.reset();
    done();
}

void AudioPlayer::connectionDidFinishLoading(UrlConnection*)
{
    const QByteArray data = receivedData && !m_httpError ? *receivedData : QByteArray();
    releaseConnection();
    receivedData.reset();
    if (m_devices && !data.isEmpty())
        m_player = m_devices->newPlayer(data);
    if (!m_player) {
        done();
        return;
    }
    m_player->setDelegate(this);
    m_player->setVolume(1.0f);
    m_player->prepareToPlay();
    if (!m_player->play()) {
        releasePlayer();
        done();
        return;
    }
    if (m_indicator)
        m_indicator->setVisible(true);
    const WaveParseResult wave = parseWave(data);
    const WaveAudio& audio = wave.audio;
    emit playbackStarted(wave.status == WaveParseResult::Ok && audio.sampleRate > 0
                             ? double(audio.frames()) / audio.sampleRate
                             : -1.0);
}

void AudioPlayer::audioPlayerDidFinishPlaying(AudioPlayerEngine*, bool successfully)
{
    m_played = successfully;
    releasePlayer();
    if (m_indicator)
        m_indicator->setVisible(false);
    if (m_delegate)
        m_delegate->audioPlayerDidFinishPlaying(this);
    done();
}

void AudioPlayer::audioPlayerDecodeErrorDidOccur(AudioPlayerEngine*, const QString&)
{
    releasePlayer();
    if (m_indicator)
        m_indicator->setVisible(false);
    done();
}

void AudioPlayer::releaseConnection()
{
    // The download is over, whatever its outcome: its slot goes to the next one.
    if (m_slots)
        m_slots->release(this);
    // Called from the connection's own callback: it must outlive the call.
    if (m_connection)
        m_connection.release()->deleteLater();
}

void AudioPlayer::releasePlayer()
{
    // Called from the engine's own callback: it must outlive the call.
    if (m_player) {
        m_player->setDelegate(nullptr);
        m_player.release()->deleteLater();
    }
}

void AudioPlayer::done()
{
    if (m_done)
        return;
    m_done = true;
    if (m_slots)
        m_slots->release(this);
    emit ended(m_played);
    deleteLater();
}
