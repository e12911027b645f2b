#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <vector>

class QTcpSocket;

// A hostile HTTP server on 127.0.0.1: answers every request with 200 and a body that never ends,
// either flooding (64 KB every turn of a timer) or dripping (a few bytes at a time), optionally
// declaring a huge Content-Length first. Counts the connections it holds and has seen, and how
// many bytes it sent, so tests can tell when a client gave up.
class EndlessHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Mode { Flood, Drip, DeclaredHuge };
    explicit EndlessHttpServer(Mode mode, QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QByteArray url(const QByteArray& path = "/endless.wav") const;

    int openConnections() const { return int(m_open.size()); }
    int maxOpenConnections() const { return m_maxOpen; }
    int connectionsSeen() const { return m_seen; }
    qint64 bytesSent() const { return m_sent; }

private:
    void pump();

    Mode m_mode;
    QTcpServer m_server;
    QTimer m_timer;
    std::vector<QTcpSocket*> m_open; // answering, children of this
    int m_maxOpen = 0;
    int m_seen = 0;
    qint64 m_sent = 0;
};
