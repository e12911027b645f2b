// Press to the first captured audio: from starting the system's default input (what a press of
// the talk button does through the recorder) to the first frames handed on, through Qt
// Multimedia and the PulseAudio server. Usage: bench_press [runs] (default 15).
// Prints each run, then a FIGURE line for scripts/bench.
#include "AudioInput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    std::vector<double> times;
    std::printf("press -> first captured frames (ms):");
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<AudioInput> input = AudioInput::create(QString());
        if (!input || !input->isAvailable()) {
            std::printf("\nno audio input (is a PulseAudio server running?)\n");
            return 1;
        }
        QElapsedTimer clock;
        double first = -1;
        QEventLoop loop;
        clock.start();
        const OSStatus status = input->start(8000, 1, [&](const char*, qsizetype bytes) {
            if (first < 0 && bytes > 0) {
                first = double(clock.nsecsElapsed()) / 1e6;
                loop.quit();
            }
        });
        if (status != 0) {
            std::printf("\nthe input did not start (%d)\n", int(status));
            return 1;
        }
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        if (first < 0)
            loop.exec();
        input->stop();
        std::printf(" %.1f", first);
        std::fflush(stdout);
        if (first >= 0)
            times.push_back(first);
        QEventLoop pause;
        QTimer::singleShot(200, &pause, &QEventLoop::quit);
        pause.exec();
    }
    const double median = percentile(times, 50);
    std::printf("\nmedian %.1f ms, p90 %.1f ms, worst %.1f ms over %zu runs\n", median,
                percentile(times, 90), percentile(times, 100), times.size());
    std::printf("FIGURE\tpress to first captured audio (ms)\t<= 25\t%.1f\t%.1f\t%s\n", median,
                percentile(times, 90) - percentile(times, 10),
                median >= 0 && median <= 25 && int(times.size()) == runs ? "met" : "NOT met");
    return int(times.size()) == runs ? 0 : 1;
}
