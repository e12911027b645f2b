/*
 * Keeps one Connection record per accepted socket, in accept order, and never removes one, so an
 * index stays valid for the life of the server. Each readyRead appends to that record's bytes.
 * Every accessor takes an index, where a negative value resolves to the latest connection. An
 * index out of range gives empty results, false or no action.
 */
#include "LocalLineServer.h"

LocalLineServer::LocalLineServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            // The index is captured by value. This is safe only because entries are appended and
            // never removed.
            const int index = int(m_connections.size());
            m_connections.append(Connection{socket, {}});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] {
                m_connections[index].received += socket->readAll();
                emit bytesReceived(index);
            });
            emit clientConnected(index);
        }
    });
}

bool LocalLineServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

void LocalLineServer::close()
{
    m_server.close();
}

QByteArray LocalLineServer::received(int i) const
{
    i = resolve(i);
    // The bytes stay here after the peer disconnects, because the record outlives the connection.
    return i >= 0 && i < m_connections.size() ? m_connections[i].received : QByteArray();
}

QList<QByteArray> LocalLineServer::lines(int i) const
{
    QList<QByteArray> out = received(i).split('\n');
    // Example: "a\nb\n" splits into a, b and an empty piece, leaving a and b. "a\nb" leaves only
    // a. Empty input leaves an empty list.
    out.removeLast(); // the piece after the last LF is not a complete line
    return out;
}

bool LocalLineServer::isOpen(int i) const
{
    i = resolve(i);
    // The QPointer is null once the socket has been deleted.
    return i >= 0 && i < m_connections.size() && m_connections[i].socket &&
           m_connections[i].socket->state() == QAbstractSocket::ConnectedState;
}

void LocalLineServer::send(const QByteArray& bytes, int i)
{
    i = resolve(i);
    if (i < 0 || i >= m_connections.size() || !m_connections[i].socket)
        return;
    m_connections[i].socket->write(bytes);
    // The flush pushes the bytes out now instead of waiting for the event loop.
    m_connections[i].socket->flush();
}

void LocalLineServer::disconnectClient(int i)
{
    i = resolve(i);
    if (i >= 0 && i < m_connections.size() && m_connections[i].socket)
        m_connections[i].socket->disconnectFromHost();
}
