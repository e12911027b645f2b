// Time from the release of the talk button at one client to the first sample of the message
// handed to the output at another, through the service's own chat server, web service and
// media store on loopback, all in this process. The sender records ~10 s from a file
// microphone; the receiver's speaker is a file. Breakdown per run, from the release:
//   upload answered  the sender has the service's answer (stored, GOT lines already sent)
//   GOT parsed       the receiver has read the GOT line and started its player
//   download done    the receiver has the whole message
//   playing          the samples were appended to the speaker file and playback started
// Usage: bench_release_to_play [runs]   (default 5; about 10 s per run)
#include "AudioPlayer.h"
#include "ChatServer.h"
#include "MediaStore.h"
#include "VoiceBench.h"
#include "WebService.h"

#include <QApplication>
#include <QChildEvent>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QSet>

#include <cstdio>

using namespace VoiceBench;

namespace {

constexpr int kHoldMs = 9950; // just inside the 10-second limit

// Notes when children are added to the controller: a voice-message player is one, made when the
// GOT line is read. It is not yet an AudioPlayer while being constructed, so the kind is checked
// later.
class ChildrenAdded : public QObject {
public:
    std::vector<std::pair<QPointer<QObject>, double>> added;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            added.emplace_back(static_cast<QChildEvent*>(event)->child(), nowMs());
        return false;
    }
    double firstPlayer() const
    {
        for (const auto& [child, at] : added)
            if (qobject_cast<AudioPlayer*>(child.data()))
                return at;
        return 0;
    }
};

qint64 speakerFrames(const QString& path)
{
    QFile f(path);
    const WaveParseResult parsed = parseWave(f.open(QIODevice::ReadOnly) ? f.readAll() : "");
    return parsed.status == WaveParseResult::Ok ? parsed.audio.frames() : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    ChatServer::Config config;
    config.statIntervalMs = 200;
    ChatServer chat(config);
    MediaStore media;
    WebService web(&chat, &media);
    if (web.listen(QHostAddress::LocalHost, 0) == 0 || !chat.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    chat.setServiceUrl(web.publicBase() + QStringLiteral("/QuindleWS/Service1.asmx"));

    Client sender(chat.port(), web.publicBase());
    sender.options.micFile = sender.profile.filePath(QStringLiteral("mic.wav"));
    sender.options.positionText = QStringLiteral("59.3293,18.0686");
    Client receiver(chat.port(), web.publicBase());
    receiver.options.speakerFile = receiver.profile.filePath(QStringLiteral("speaker.wav"));
    receiver.options.positionText = sender.options.positionText;
    if (!writeToneWave(sender.options.micFile)) {
        std::fprintf(stderr, "cannot write the microphone file\n");
        return 1;
    }
    // Position fixes reach the server with the next tick.
    sender.options.tickSeconds = receiver.options.tickSeconds = 1.0;
    QSet<QString> placed;
    QObject::connect(
        &chat, &ChatServer::clientLine, &app, [&](const QString& userId, const QString& line) {
            if (line.startsWith(QLatin1String("INFO")) && line.contains(QLatin1String("59.329300")))
                placed.insert(userId);
        });
    QuindleViewController* a = sender.start();
    QuindleViewController* b = receiver.start();
    if (!a || !b || !spinUntil([&] { return placed.size() == 2; }, 15000)) {
        std::fprintf(stderr, "the clients did not meet on the service\n");
        return 1;
    }

    // Observation points; none of them changes what the clients do.
    double uploadAnswered = 0, downloadDone = 0, playing = 0;
    QObject::connect(a->networkAccessManager(), &QNetworkAccessManager::finished, &app,
                     [&](QNetworkReply*) { uploadAnswered = nowMs(); });
    QObject::connect(b->networkAccessManager(), &QNetworkAccessManager::finished, &app,
                     [&](QNetworkReply*) { downloadDone = nowMs(); });
    QObject::connect(b->networkActivityIndicator(), &NetworkActivityIndicator::visibleChanged, &app,
                     [&](bool visible) {
                         if (visible)
                             playing = nowMs();
                     });
    ChildrenAdded gotParsed;
    b->installEventFilter(&gotParsed);

    std::printf("release at the sender -> first sample handed to the output at the receiver, "
                "%.2f s message, %d runs (ms after the release)\n",
                kHoldMs / 1000.0, runs);
    std::vector<double> total, up, got, down, stopMs;
    for (int run = 1; run <= runs; ++run) {
        a->talk(a->buttonTalk);
        spin(kHoldMs);
        // The previous message must have finished playing, or its indicator hides the start.
        spinUntil([&] { return !b->networkActivityIndicator()->isVisible(); }, 15000);
        const qint64 framesBefore = speakerFrames(receiver.options.speakerFile);
        uploadAnswered = downloadDone = playing = 0;
        gotParsed.added.clear();
        const double t0 = nowMs();
        a->stop(a->buttonTalk);
        const double t1 = nowMs();
        if (!spinUntil([&] { return playing != 0; }, 10000)) {
            std::fprintf(
                stderr,
                "run %d: the message was not played (indicator %d, upload %.1f, download %.1f)\n",
                run, int(b->networkActivityIndicator()->isVisible()),
                uploadAnswered ? uploadAnswered - t0 : -1.0,
                downloadDone ? downloadDone - t0 : -1.0);
            return 1;
        }
        const qint64 frames = speakerFrames(receiver.options.speakerFile) - framesBefore;
        stopMs.push_back(t1 - t0);
        up.push_back(uploadAnswered - t0);
        got.push_back(gotParsed.firstPlayer() - t0);
        down.push_back(downloadDone - t0);
        total.push_back(playing - t0);
        std::printf("  run %d: stop() %.2f, upload answered %.2f, GOT parsed %.2f, download done "
                    "%.2f, playing %.2f (%lld frames)\n",
                    run, stopMs.back(), up.back(), got.back(), down.back(), total.back(),
                    static_cast<long long>(frames));
        std::fflush(stdout);
    }
    std::printf("median: stop() %.2f, upload answered %.2f, GOT parsed %.2f, download done %.2f, "
                "first sample handed to the output %.2f ms (goal: under 50 ms)\n",
                median(stopMs), median(up), median(got), median(down), median(total));
    return 0;
}
