/*
 * Answers each accepted loopback connection with a single 200 response head once its request head
 * has arrived; after that a repeating timer keeps writing filler bytes to every answered socket
 * until the peer disconnects. The constructor wires the accept, read and disconnect handlers and
 * starts the timer, and pump is the only place body bytes are written. m_open holds the sockets
 * that have been answered, m_maxOpen records its peak size, m_seen counts every accepted
 * connection, and m_sent counts the body bytes handed to sockets.
 */
#include "EndlessHttpServer.h"

#include <QTcpSocket>

#include <algorithm>

EndlessHttpServer::EndlessHttpServer(Mode mode, QObject* parent)
    : QObject(parent)
    , m_mode(mode)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several queued connections, so the loop drains
        // them all.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            ++m_seen;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // Answer once the request head is in; the body follows forever.
                if (socket->property("answered").toBool() ||
                    !socket->peek(65536).contains("\r\n\r\n"))
                    return;
                socket->readAll();
                // The flag makes every later readyRead return early, so each connection gets
                // exactly one response head.
                socket->setProperty("answered", true);
                QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\n";
                // DeclaredHuge announces a length the body never reaches. The other modes send
                // Connection: close with no length, so their body ends only when the connection
                // ends.
                if (m_mode == Mode::DeclaredHuge)
                    head += "Content-Length: 1000000000000\r\n";
                else
                    head += "Connection: close\r\n";
                socket->write(head + "\r\n");
                // Only sockets that have been answered are pumped.
                m_open.push_back(socket);
                m_maxOpen = std::max(m_maxOpen, int(m_open.size()));
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // A socket that disconnects before it is answered is simply not in the list, so
                // the erase removes nothing.
                m_open.erase(std::remove(m_open.begin(), m_open.end(), socket), m_open.end());
                socket->deleteLater();
            });
        }
    });
    connect(&m_timer, &QTimer::timeout, this, &EndlessHttpServer::pump);
    // Drip writes 4 bytes every 200 ms, which is 20 bytes a second. Flood and DeclaredHuge write
    // 64 KiB every 5 ms.
    m_timer.start(m_mode == Mode::Drip ? 200 : 5);
}

bool EndlessHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QByteArray EndlessHttpServer::url(const QByteArray& path) const
{
    return "http://127.0.0.1:" + QByteArray::number(port()) + path;
}

void EndlessHttpServer::pump()
{
    const QByteArray chunk(m_mode == Mode::Drip ? 4 : 64 * 1024, 'x');
    for (QTcpSocket* socket : m_open) {
        // Keep a little in flight only: what the peer does not read is not sent.
        if (socket->bytesToWrite() > 256 * 1024)
            continue;
        socket->write(chunk);
        // This counts bytes queued on the socket, not bytes the peer actually read.
        m_sent += chunk.size();
    }
}
