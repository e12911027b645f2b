// Time from the release of the talk button (the controller's stop()) to the upload of a
// 10-second message being handed to the network. A real client records ~10 s from a file
// microphone for every run; its web service is a plain HTTP server on its own thread that keeps
// connections alive, as the service does, and notes the moment a whole request body has arrived.
// Usage: bench_release_upload [runs]   (default 5; about 10 s per run)
#include "AudioRecorder.h"
#include "Base64.h"
#include "SoapEnvelope.h"
#include "VoiceBench.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

using namespace VoiceBench;

namespace {

// Released with a second to spare before the ten-second limit, which would otherwise end a
// press that a busy event loop releases late.
constexpr int kHoldMs = 9000;

// Takes HTTP requests on its own thread, so that the moment a body is complete does not wait
// for the client's event loop. Connections are kept alive, as the service does, and served
// side by side: the client also fetches its ad banner from the same address, and an upload must
// not wait behind that connection. Only POSTs count as uploads; anything else gets 204.
class UploadSink {
public:
    ~UploadSink()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    quint16 start()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 0;
        m_thread = std::thread([this] { run(); });
        return ntohs(a.sin_port);
    }

    int count() const { return m_count; }
    double lastDoneMs() const { return m_lastDoneMs; }
    qint64 lastBodyBytes() const { return m_lastBodyBytes; }

private:
    struct Connection {
        int fd;
        QByteArray buffer;
    };

    void run()
    {
        std::vector<Connection> connections;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const Connection& c : connections)
                fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK);
                if (fd >= 0)
                    connections.push_back({fd, {}});
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Connection& c = connections[i - 1];
                char buf[65536];
                ssize_t n;
                bool closed = false;
                while ((n = ::recv(c.fd, buf, sizeof buf, 0)) > 0)
                    c.buffer.append(buf, n);
                // As the service does: a request's pieces are acknowledged at once.
                const int one = 1;
                setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    closed = true;
                while (answer(c)) {
                }
                if (closed) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            connections.erase(std::remove_if(connections.begin(), connections.end(),
                                             [](const Connection& c) { return c.fd < 0; }),
                              connections.end());
        }
        for (const Connection& c : connections)
            ::close(c.fd);
        ::close(m_listen);
    }

    // Answers the first whole request in the buffer; false when none is complete yet.
    bool answer(Connection& c)
    {
        const qsizetype headerEnd = c.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const QByteArray head = c.buffer.left(headerEnd).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        const qint64 need = headerEnd + 4 + length;
        if (c.buffer.size() < need)
            return false;
        const bool upload = head.startsWith("post ");
        if (upload) {
            m_lastDoneMs = nowMs();
            m_lastBodyBytes = length;
            ++m_count;
        }
        c.buffer.remove(0, need);
        const QByteArray reply =
            upload ? QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; "
                                "charset=utf-8\r\nContent-Length: 0\r\n\r\n")
                   : QByteArray("HTTP/1.1 204 No Content\r\n\r\n");
        (void)::send(c.fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        return true;
    }

    int m_listen = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::atomic<double> m_lastDoneMs{0};
    std::atomic<qint64> m_lastBodyBytes{0};
};

template <class F> double timeMedian(int times, F&& work)
{
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        const double t0 = nowMs();
        work();
        ms.push_back(nowMs() - t0);
    }
    return median(ms);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    UploadSink sink;
    const quint16 sinkPort = sink.start();
    QTcpServer chat; // a chat server that never answers: the client only needs to connect
    if (sinkPort == 0 || !chat.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    Client client(chat.serverPort(), QStringLiteral("http://127.0.0.1:%1").arg(sinkPort));
    client.options.micFile = client.profile.filePath(QStringLiteral("mic.wav"));
    if (!writeToneWave(client.options.micFile)) {
        std::fprintf(stderr, "cannot write the microphone file\n");
        return 1;
    }
    QuindleViewController* c = client.start();
    if (!c) {
        std::fprintf(stderr, "the client did not start\n");
        return 1;
    }
    c->USER_ID = QStringLiteral("bench");

    std::printf("release -> upload handed to the network, %.2f s message, %d runs\n",
                kHoldMs / 1000.0, runs);
    std::vector<double> returned, received;
    for (int run = 1; run <= runs; ++run) {
        const int before = sink.count();
        c->talk(c->buttonTalk);
        spin(kHoldMs);
        if (!c->talkButtonDown) {
            std::fprintf(stderr, "run %d: the limit ended the press before the release\n", run);
            return 1;
        }
        const double t0 = nowMs();
        c->stop(c->buttonTalk);
        const double t1 = nowMs();
        if (!spinUntil([&] { return sink.count() > before; }, 10000)) {
            std::fprintf(stderr, "run %d: the upload never arrived\n", run);
            return 1;
        }
        returned.push_back(t1 - t0);
        received.push_back(sink.lastDoneMs() - t0);
        std::printf("  run %d: stop() returned after %.3f ms; whole body (%lld bytes) at the "
                    "server after %.3f ms\n",
                    run, returned.back(), static_cast<long long>(sink.lastBodyBytes()),
                    received.back());
        std::fflush(stdout);
    }
    std::printf("median: stop() returned %.3f ms; whole body received by the server %.3f ms "
                "(goal: under 5 ms)\n",
                median(returned), median(received));
    const auto [lo, hi] = std::minmax_element(received.begin(), received.end());
    std::printf("FIGURE\trelease to upload received (ms)\t<= 5\t%.2f\t%.2f\t%s\n", median(received),
                *hi - *lo, median(received) <= 5 ? "met" : "NOT met");

    // Where stop()'s time goes, piece by piece on the last recording (median of 50 each).
    const QString path = c->recorder()->RecordFilePath(c->recordedFile);
    QByteArray file;
    const double read = timeMedian(50, [&] {
        QFile f(path);
        file = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    });
    QString base64;
    const double encode = timeMedian(50, [&] { base64 = Base64::encode(file); });
    SoapEnvelope::Values values{c->SERVICE_URL, c->USER_ID, c->latitude, c->longitude,
                                c->channelFilter};
    QString envelope;
    const double fill = timeMedian(50, [&] { envelope = SoapEnvelope::upload(values, base64); });
    const int before = sink.count();
    const double post = timeMedian(5, [&] { c->sendHttpRequest(c->SERVICE_URL, envelope); });
    spinUntil([&] { return sink.count() >= before + 5; }, 10000);
    const double rest = median(returned) - read - encode - fill - post;
    std::printf("pieces of stop(): read file %.3f ms, Base64 %.3f ms, envelope %.3f ms, "
                "post hand-off (UTF-8 + QNetworkAccessManager) %.3f ms, StopRecord and the rest "
                "%.3f ms\n",
                read, encode, fill, post, rest);
    return 0;
}
