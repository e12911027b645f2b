// Push to talk: hold to record, release (or ten seconds) to upload; received messages play.
#include "AudioDevices.h"
#include "AudioPlayer.h"
#include "AudioRecorder.h"
#include "Base64.h"
#include "Logging.h"
#include "QuindleViewController.h"
#include "SendHttpRequest.h"
#include "SoapEnvelope.h"
#include "WaveFormat.h"

#include <QFile>
#include <QPushButton>

#include <cstdio>

namespace {
constexpr int kTalkLimitMs = 10000;

// The session reports interruptions and route changes; a push-to-talk press simply goes on.
void interruptionListener(void*, quint32) {}
void propListener(void*, AudioSessionPropertyID, quint32, const void*) {}
} // namespace

void QuindleViewController::initAudio()
{
    AudioSession* session = m_audio->session();
    if (session->initialize(interruptionListener, this) != 0)
        return;
    if (session->addPropertyListener(kAudioSessionProperty_AudioRouteChange, propListener, this) !=
        0)
        return;
    quint32 inputAvailable = 0;
    quint32 size = sizeof inputAvailable;
    if (session->getProperty(kAudioSessionProperty_AudioInputAvailable, &size, &inputAvailable) !=
        0)
        return;
    session->addPropertyListener(kAudioSessionProperty_AudioInputAvailable, propListener, this);
}

void QuindleViewController::createRecorder()
{
    // Created once and kept across reconnects, so a reconnect never cuts a recording short.
    if (!m_recorder)
        m_recorder = std::make_unique<AQRecorder>(m_audio.get(), m_options.tempDir());
}

void QuindleViewController::talk(QObject*)
{
    talkButtonDown = true;
    recordedFile = QStringLiteral("record.wav");
    audioLimitTimer->start(kTalkLimitMs);
    createRecorder();
    m_recorder->StartRecord(recordedFile);
    m_limitReached = false;
    showActivity(QStringLiteral("Recording… release to send"));
    refreshTalkButton();
}

void QuindleViewController::stop(QObject*)
{
    if (!talkButtonDown)
        return;
    talkButtonDown = false;
    audioLimitTimer->stop();
    try {
        m_recorder->StopRecord();
    } catch (const CAXException& e) {
        // The file is complete all the same; only the switch back to playback failed.
        std::fprintf(stderr, "Error: %s (%s)\n", e.mStepText, CAX4CCString(e.mStatusCode).get());
    }

    // The upload leaves first: the button's new look is painted on a later turn of the event
    // loop whichever comes first, and restyling it takes longer than handing off the upload.
    uploadRecording();
    refreshTalkButton();
}

void QuindleViewController::uploadRecording()
{
    QByteArray audio;
    QFile file(m_recorder->RecordFilePath(recordedFile));
    if (file.open(QIODevice::ReadOnly))
        audio = file.readAll();
    // A press that captured nothing would hand every listener an empty message.
    const WaveParseResult wave = parseWave(audio);
    if (wave.status != WaveParseResult::Ok || wave.audio.frames() == 0) {
        qCInfo(lcVoice) << "nothing recorded; no upload";
        showActivity(QStringLiteral("Not sent: no sound from the microphone"));
        return;
    }
    const quint64 id = m_httpSender->post(
        SERVICE_URL, SoapEnvelope::upload(uploadValues(), Base64::encode(audio)));
    qCInfo(lcVoice) << "voice upload" << id << "of" << audio.size() << "bytes to" << SERVICE_URL;
    if (id == 0) {
        showActivity(QStringLiteral("Not sent: no service address"));
        return;
    }
    m_voiceUploads.insert(id, m_limitReached);
    showActivity(QStringLiteral("Sending…"));
}

void QuindleViewController::timerAudioLimitReached(QTimer*)
{
    buttonTalk->setDown(false);
    m_limitReached = true;
    stop(this);
}

void QuindleViewController::replay(QObject*)
{
    if (!lastAudioUrl)
        return;
    // The history entry of the last message follows the replay too.
    const MessageHistory::Entry* last = m_history.find(m_lastHistoryId);
    playMessage(*lastAudioUrl, last && last->url == *lastAudioUrl ? m_lastHistoryId : 0);
}

SoapEnvelope::Values QuindleViewController::uploadValues() const
{
    // What every upload carries: who sends it, from where, and on which channel, as they stand
    // at the moment of sending.
    SoapEnvelope::Values values;
    values.serviceUrl = SERVICE_URL;
    values.username = USER_ID;
    values.latitude = latitude;
    values.longitude = longitude;
    values.filter = channelFilter;
    return values;
}

bool QuindleViewController::sendHttpRequest(const QString& url, const QString& body)
{
    return m_httpSender->sendHttpRequest(url, body);
}

bool QuindleViewController::runButtonCommand(const QString& name, const QStringList&,
                                             QString* error)
{
    QPushButton* button = nullptr;
    if (name == QLatin1String("talk-start") || name == QLatin1String("talk-stop"))
        button = buttonTalk;
    else if (name == QLatin1String("replay"))
        button = buttonReplay;
    else if (name == QLatin1String("dislike"))
        button = buttonDislike;
    else if (name == QLatin1String("photo"))
        button = photoButton;
    else if (name == QLatin1String("invite"))
        button = buttonInvite;
    else if (name == QLatin1String("facebook"))
        button = buttonFacebook;
    else
        return false;

    if (name == QLatin1String("talk-stop")) {
        if (!talkButtonDown)
            *error = QStringLiteral("not talking");
        else
            stop(buttonTalk);
        return true;
    }
    if (!button->isEnabled()) {
        *error = QStringLiteral("the %1 button is disabled").arg(button->text().toLower());
        return true;
    }
    if (name == QLatin1String("talk-start")) {
        if (talkButtonDown)
            *error = QStringLiteral("already talking");
        else
            talk(buttonTalk);
    } else if (name == QLatin1String("replay")) {
        replay(buttonReplay);
    } else if (name == QLatin1String("photo")) {
        photo(photoButton);
    } else if (name == QLatin1String("invite")) {
        invite(buttonInvite);
    } else if (name == QLatin1String("facebook")) {
        channelFacebook(buttonFacebook);
    } else {
        dislike(buttonDislike);
    }
    return true;
}
