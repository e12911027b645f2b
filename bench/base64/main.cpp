// Base64 encoding throughput of our encoder beside OpenSSL's EVP_EncodeBlock, same run, same
// input. Each figure is the median of several timed runs; the runs of both alternate so that
// a busy machine slows both alike.
#include "Base64.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes per second of one run: as many encodings as fit in about 20 ms.
double timedRun(const std::function<void()>& encodeOnce, int repetitions, qsizetype bytes)
{
    const auto start = Clock::now();
    for (int i = 0; i < repetitions; ++i)
        encodeOnce();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return double(bytes) * repetitions / seconds;
}

int repetitionsFor(const std::function<void()>& encodeOnce)
{
    int repetitions = 1;
    for (;;) {
        const auto start = Clock::now();
        for (int i = 0; i < repetitions; ++i)
            encodeOnce();
        if (Clock::now() - start > std::chrono::milliseconds(20))
            return repetitions;
        repetitions *= 2;
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // A 10-second message (16-bit mono at 8000 frames/s plus its header), a photo, a large file.
    const std::vector<int> sizes{160044, 30000, 4 * 1024 * 1024};

    std::printf("Base64 encoding throughput, median of %d runs (MB/s = 10^6 input bytes/s)\n",
                runs);
    std::printf("%10s %14s %14s %8s\n", "bytes", "Base64::encode", "EVP_EncodeBlock", "ratio");
    bool allAhead = true;
    for (int size : sizes) {
        QByteArray input(size, Qt::Uninitialized);
        QRandomGenerator random(size);
        for (char& b : input)
            b = char(random.bounded(256));

        std::vector<unsigned char> evpOut(size_t(size + 2) / 3 * 4 + 1);
        volatile qsizetype sink = 0;
        const std::function<void()> ours = [&] {
            const QString text = Base64::encode(input.constData(), size);
            sink = sink + text.size() + text.at(text.size() / 2).unicode();
        };
        const std::function<void()> openssl = [&] {
            const int n = EVP_EncodeBlock(
                evpOut.data(), reinterpret_cast<const unsigned char*>(input.constData()), size);
            sink = sink + n + evpOut[size_t(n) / 2];
        };

        // Same text from both, or the comparison means nothing.
        openssl();
        if (Base64::encode(input) !=
            QString::fromLatin1(reinterpret_cast<const char*>(evpOut.data()))) {
            std::fprintf(stderr, "encoders disagree for %d bytes\n", size);
            return 1;
        }

        const int oursReps = repetitionsFor(ours);
        const int opensslReps = repetitionsFor(openssl);
        std::vector<double> oursRates, opensslRates;
        for (int r = 0; r < runs; ++r) {
            oursRates.push_back(timedRun(ours, oursReps, size));
            opensslRates.push_back(timedRun(openssl, opensslReps, size));
        }
        const double a = median(oursRates), b = median(opensslRates);
        allAhead = allAhead && a >= 1.3 * b;
        std::printf("%10d %14.0f %14.0f %7.2fx\n", size, a / 1e6, b / 1e6, a / b);
    }
    std::printf("goal (at least 1.3x at every size): %s\n", allAhead ? "met" : "NOT met");
    return 0;
}
