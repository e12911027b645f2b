// Time from starting the quindle process to its HELO line arriving at a local chat server.
// Usage: bench_startup [runs]   (default 7; prints each run and the median, in milliseconds,
// then a FIGURE line per case for scripts/bench)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Returns the milliseconds from starting the client until a received chunk contains "HELO: ", or
// -1 if no connection comes within ten seconds or no HELO arrives within ten seconds of the start;
// each run gets a fresh, empty temporary profile.
double oneRun(bool webEngine)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTemporaryDir profile;
    QProcess app;
    QStringList args{
        QStringLiteral("--server"),  QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
        QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:9"),
        QStringLiteral("--profile"), profile.path()};
    if (!webEngine)
        args << QStringLiteral("--no-web-engine");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the client start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
               QStringLiteral("--no-sandbox --disable-gpu"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    app.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer clock;
    // The clock starts before the process does, so the time includes launching it.
    clock.start();
    app.start(QStringLiteral(QUINDLE_BINARY), args);
    double ms = -1;
    QByteArray received;
    if (server.waitForNewConnection(10000)) {
        QTcpSocket* socket = server.nextPendingConnection();
        // The ten seconds count from the start, not from the connection.
        while (clock.elapsed() < 10000 && !received.contains("HELO: ")) {
            if (socket->waitForReadyRead(100))
                received += socket->readAll();
        }
        // Checked again because the loop may have ended on the timeout.
        if (received.contains("HELO: "))
            ms = double(clock.nsecsElapsed()) / 1e6;
    }
    // Kill follows only if the client ignores the request to stop for five seconds.
    app.terminate();
    if (!app.waitForFinished(5000))
        app.kill();
    app.waitForFinished();
    return ms;
}

// For an even count this takes the upper middle: {3,1,4,2} sorts to {1,2,3,4}, and index 2 gives
// 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument reads as 0 and is raised to one run.
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;
    for (const bool web : {true, false}) {
        std::vector<double> times;
        std::printf("process start to HELO, web engine %s:", web ? "on " : "off");
        for (int i = 0; i < runs; ++i) {
            const double ms = oneRun(web);
            std::printf(" %.1f", ms);
            std::fflush(stdout);
            if (ms >= 0)
                times.push_back(ms);
        }
        std::printf("  -> median %.1f ms over %zu runs\n", median(times), times.size());
        const double goal = web ? 150 : 80;
        const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
        const double m = median(times);
        // The spread is the fastest run subtracted from the slowest; "met" needs the median within
        // the goal and a time from every run.
        std::printf("FIGURE\tstart to HELO, web engine %s (ms)\t<= %.0f\t%.1f\t%.1f\t%s\n",
                    web ? "on" : "off", goal, m, times.empty() ? 0.0 : *hi - *lo,
                    m >= 0 && m <= goal && int(times.size()) == runs ? "met" : "NOT met");
    }
    return 0;
}
