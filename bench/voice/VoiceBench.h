#pragma once

// Shared pieces of the voice benchmarks: a clock, waiting on the event loop, a tone as the
// microphone and a real client started in-process with its own profile.

#include "AppOptions.h"
#include "QuindleAppDelegate.h"
#include "QuindleViewController.h"
#include "WaveFormat.h"
#include "WebView.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace VoiceBench {

inline double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the event loop for ms milliseconds.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds or timeoutMs passed; true when it holds.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    const double end = nowMs() + timeoutMs;
    while (!done()) {
        if (nowMs() > end)
            return false;
        spin(1);
    }
    return true;
}

// Ten seconds of a 440 Hz tone, 16-bit mono at 8000 Hz, as a WAVE file for the file microphone.
inline bool writeToneWave(const QString& path)
{
    constexpr int rate = 8000;
    QByteArray samples(rate * 2, Qt::Uninitialized);
    for (int i = 0; i < rate; ++i)
        qToLittleEndian(qint16(std::lround(10000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate))),
                        samples.data() + 2 * i);
    QFile f(path);
    const QByteArray bytes =
        waveHeader(kWaveFormatPcm, 1, rate, 16, quint32(samples.size())) + samples;
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A real client (application delegate, window, controller) with a profile of its own.
struct Client {
    QTemporaryDir profile;
    AppOptions options;
    std::unique_ptr<QuindleAppDelegate> app;

    Client(quint16 chatPort, const QString& serviceRoot)
    {
        WebView::setEngineEnabled(false);
        options.serverHost = QStringLiteral("127.0.0.1");
        options.serverPort = chatPort;
        options.serviceRoot = serviceRoot;
        options.profileDir = profile.path();
        options.webEngine = false;
        options.tickSeconds = 3600.0;
    }
    QuindleViewController* start()
    {
        app = std::make_unique<QuindleAppDelegate>(options);
        return app->applicationDidFinishLaunching() ? app->viewController() : nullptr;
    }
    ~Client()
    {
        if (app)
            app->applicationWillTerminate();
    }
};

} // namespace VoiceBench
