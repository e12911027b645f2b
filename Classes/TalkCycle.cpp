// Push to talk: hold to record, release (or ten seconds) to upload; received messages play.
#include "QuindleViewController.h"

#include <QPushButton>

namespace {
constexpr int kTalkLimitMs = 10000;
}

void QuindleViewController::initAudio() {}

void QuindleViewController::createRecorder() {}

void QuindleViewController::talk(QObject*) {
    talkButtonDown = true;
    recordedFile = QStringLiteral("record.wav");
    audioLimitTimer->start(kTalkLimitMs);
}

void QuindleViewController::stop(QObject*) {
    if (!talkButtonDown)
        return;
    talkButtonDown = false;
    audioLimitTimer->stop();
}

void QuindleViewController::timerAudioLimitReached(QTimer*) {
    buttonTalk->setDown(false);
    stop(this);
}

void QuindleViewController::replay(QObject*) {
    if (lastAudioUrl)
        playVoiceMessage(*lastAudioUrl);
}

bool QuindleViewController::sendHttpRequest(const QString&, const QString&) {
    return false;
}

void QuindleViewController::playVoiceMessage(const QString&) {}
