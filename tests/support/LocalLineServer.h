#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A TCP server on 127.0.0.1 with a free port that records what each connection sent and can
// write scripted bytes back. Used in place of the chat server.
class LocalLineServer : public QObject {
    Q_OBJECT
public:
    explicit LocalLineServer(QObject* parent = nullptr);

    bool listen(quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    void close();

    int connectionCount() const { return int(m_connections.size()); }
    // Bytes received on connection i (0 = first accepted), whether or not it is still open.
    QByteArray received(int i = -1) const;
    // Complete LF-terminated lines received on connection i, without the LF.
    QList<QByteArray> lines(int i = -1) const;
    bool isOpen(int i = -1) const;

    void send(const QByteArray& bytes, int i = -1);
    void disconnectClient(int i = -1);

signals:
    void clientConnected(int index);
    void bytesReceived(int index);

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray received;
    };
    int resolve(int i) const { return i < 0 ? int(m_connections.size()) - 1 : i; }

    QTcpServer m_server;
    QList<Connection> m_connections;
};
