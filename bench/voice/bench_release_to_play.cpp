// Time from the release of the talk button at one client to the first sample of the message
// handed to the output at another, through the service's own chat server, web service and
// media store on loopback, all in this process. The sender records ~10 s from a file
// microphone; the receiver's speaker is a file. Breakdown per run, from the release:
//   upload answered  the sender has the service's answer (stored, GOT lines already sent)
//   GOT parsed       the receiver has read the GOT line and started its player
//   download done    the receiver has the whole message
//   playing          the samples were appended to the speaker file and playback started
// Every run is a real release: the press starts only after the previous message has finished
// playing, and is released well before the ten-second limit could end it; a run in which the
// limit ended the press first, or whose message never played, is reported as a failure.
// Usage: bench_release_to_play [runs]   (default 7; about 10 s per run)
// Prints each run, then a FIGURE line for scripts/bench.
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

// A long message, released with a second to spare before the ten-second limit: a busy event
// loop may be late by a good part of a second, and then the limit, not the release, would end
// the press.
constexpr int kHoldMs = 9000;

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
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;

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
    QObject::connect(a->uploadNetworkAccessManager(), &QNetworkAccessManager::finished, &app,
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
        // The previous message must have finished playing, or its indicator hides the start;
        // waiting for it before the press keeps the wait out of the ten-second limit.
        if (!spinUntil([&] { return !b->networkActivityIndicator()->isVisible(); }, 20000)) {
            std::fprintf(stderr, "run %d: the previous message never finished playing\n", run);
            return 1;
        }
        a->talk(a->buttonTalk);
        spin(kHoldMs);
        if (!a->talkButtonDown) {
            std::fprintf(stderr, "run %d: the limit ended the press before the release\n", run);
            return 1;
        }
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
                "first sample handed to the output %.2f ms (goal: p90 under 50 ms)\n",
                median(stopMs), median(up), median(got), median(down), median(total));
    std::vector<double> sorted = total;
    std::sort(sorted.begin(), sorted.end());
    const double p90 = sorted[std::min(sorted.size() - 1, size_t(0.9 * double(sorted.size())))];
    std::printf("FIGURE\trelease to first sample played, p90 (ms)\t<= 50\t%.1f\t%.1f\t%s\n", p90,
                sorted.back() - sorted.front(), p90 <= 50 ? "met" : "NOT met");
    std::printf("FIGURE\trelease to first sample played, median (ms)\t-\t%.1f\t%.1f\t-\n",
                median(total), sorted.back() - sorted.front());
    return 0;
}
