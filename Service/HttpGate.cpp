#include "HttpGate.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcGate, "quindle.service.http")

// Follows one connection. Its first slot on readyRead runs before the HTTP server's (it is
// connected first) and sees the bytes the server is about to read; its second one, connected
// once the server has taken the socket, notes what the server left unread.
class HttpGate::Watch : public QObject {
public:
    Watch(HttpGate* gate, QTcpSocket* socket)
        : QObject(socket)
        , m_gate(gate)
        , m_socket(socket)
        , m_framing(gate->m_bounds.request)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Watch::timedOut);
        connect(socket, &QTcpSocket::readyRead, this, &Watch::beforeServerReads);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_wrote = true; });
        arm(m_gate->m_bounds.timeouts.headMs);
        QMetaObject::invokeMethod(
            this,
            [this] {
                connect(m_socket, &QTcpSocket::readyRead, this,
                        [this] { m_unread = m_socket->bytesAvailable(); });
            },
            Qt::QueuedConnection);
    }
    ~Watch() override { releaseBody(); }

private:
    void arm(int ms) { m_timer.start(ms); }

    void beforeServerReads()
    {
        if (m_framing.state() == HttpFraming::State::Refused) {
            m_socket->readAll();
            return;
        }
        const qint64 available = m_socket->bytesAvailable();
        const qint64 fresh = available - m_unread;
        m_unread = available;
        if (fresh <= 0)
            return;
        const QByteArray bytes = m_socket->peek(available).sliced(available - fresh);
        const HttpFraming::State before = m_framing.state();
        const HttpFraming::Verdict verdict = m_framing.feed(bytes);
        m_unread = 0; // the server reads everything now
        switch (verdict) {
        case HttpFraming::Verdict::Ok:
            break;
        case HttpFraming::Verdict::HeadTooLarge:
            return refuse(431, "Request Header Fields Too Large",
                          "request head too large: the limit is " +
                              QByteArray::number(m_gate->m_bounds.request.maxHeadBytes) + " bytes");
        case HttpFraming::Verdict::BodyTooLarge:
            return refuse(413, "Content Too Large",
                          "request too large: the limit is " +
                              QByteArray::number(m_gate->m_bounds.request.maxBodyBytes) + " bytes");
        case HttpFraming::Verdict::BadLength:
            return refuse(411, "Length Required", "a request body needs a valid Content-Length");
        }
        const HttpFraming::State now = m_framing.state();
        if (now != HttpFraming::State::Idle)
            acknowledgeAtOnce();
        if (now == HttpFraming::State::Body) {
            if (m_reserved == 0) {
                const qint64 length = m_framing.declaredLength();
                if (m_gate->m_inFlight + length > m_gate->m_bounds.maxBodyBytesInFlight)
                    return refuse(503, "Service Unavailable", "server busy, try later");
                m_reserved = length;
                m_gate->m_inFlight += length;
            }
            arm(m_gate->m_bounds.timeouts.bodyIdleMs);
        } else {
            releaseBody();
            if (now == HttpFraming::State::Head && before != HttpFraming::State::Head)
                arm(m_gate->m_bounds.timeouts.headMs);
            else if (now == HttpFraming::State::Idle)
                arm(m_gate->m_bounds.timeouts.idleMs);
        }
    }

    // While a request is coming in, every piece is acknowledged at once. A client whose
    // socket holds back a short last piece until everything before it is acknowledged (Nagle's
    // algorithm, which Qt's HTTP client leaves on) would otherwise wait for our delayed
    // acknowledgement, 40 ms on Linux, before an upload's end arrives. The kernel drops back
    // to delaying after each acknowledgement, so this is renewed on every read.
    void acknowledgeAtOnce()
    {
        const int one = 1;
        if (m_socket->socketDescriptor() >= 0)
            setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one,
                       sizeof one);
    }

    void releaseBody()
    {
        if (m_gate)
            m_gate->m_inFlight -= m_reserved;
        m_reserved = 0;
    }

    void refuse(int status, const char* reason, const QByteArray& text)
    {
        releaseBody();
        if (m_gate)
            ++m_gate->m_refusedRequests;
        qCInfo(lcGate) << "refused a request from" << m_socket->peerAddress().toString() << status
                       << text;
        // Nothing of it reaches the HTTP server: what it would read is taken here.
        m_socket->readAll();
        m_unread = 0;
        const QByteArray body = text + '\n';
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closing while the peer is still sending would reset the connection and lose the
        // answer: send it, end our direction, and keep discarding what comes for a short while.
        auto endOurSide = [this] {
            if (m_socket->bytesToWrite() == 0 && m_socket->socketDescriptor() >= 0)
                ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        };
        connect(m_socket, &QTcpSocket::bytesWritten, this, endOurSide);
        m_socket->flush();
        endOurSide();
        m_lingering = true;
        arm(kLingerMs);
    }

    void timedOut()
    {
        if (m_lingering || !m_gate) {
            m_socket->abort();
            return;
        }
        // An answer still on its way to a reader that keeps reading is not idleness.
        if (m_framing.state() == HttpFraming::State::Idle && m_socket->bytesToWrite() > 0 &&
            std::exchange(m_wrote, false)) {
            arm(m_gate->m_bounds.timeouts.idleMs);
            return;
        }
        ++m_gate->m_timedOut;
        qCInfo(lcGate) << "cut off a slow or idle connection from"
                       << m_socket->peerAddress().toString();
        releaseBody();
        m_socket->abort();
    }

    QPointer<HttpGate> m_gate;
    QTcpSocket* m_socket;
    HttpFraming m_framing;
    QTimer m_timer;
    qint64 m_unread = 0;
    qint64 m_reserved = 0;
    bool m_wrote = false;
    bool m_lingering = false;
    static constexpr int kLingerMs = 5000;
};

HttpGate::HttpGate(const Bounds& bounds, QObject* parent)
    : GuardedTcpServer(bounds.connections, parent)
    , m_bounds(bounds)
{}

void HttpGate::admit(QTcpSocket* socket)
{
    new Watch(this, socket);
    GuardedTcpServer::admit(socket);
}
