#include "StreamPair.h"

#include <QPointer>

ByteStream::ByteStream(StreamPair* pair, Direction direction)
    : QObject(pair)
    , m_pair(pair)
    , m_direction(direction)
{}

void ByteStream::open()
{
    if (m_open || m_closed)
        return;
    m_open = true;
    m_pair->connectIfNeeded();
    if (m_pair->m_socket.state() == QAbstractSocket::ConnectedState)
        deliver(StreamEventOpenCompleted);
}

void ByteStream::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_pair->m_input->m_closed && m_pair->m_output->m_closed)
        m_pair->shutdown();
}

qint64 ByteStream::read(char* buffer, qint64 maxLength)
{
    if (m_direction != Direction::Input || m_closed)
        return -1;
    return m_pair->m_socket.read(buffer, maxLength);
}

bool ByteStream::hasBytesAvailable() const
{
    return m_direction == Direction::Input && !m_closed && m_pair->m_socket.bytesAvailable() > 0;
}

qint64 ByteStream::write(const QByteArray& bytes)
{
    if (m_direction != Direction::Output || m_closed)
        return -1;
    m_pair->connectIfNeeded();
    // A connection that failed or ended takes nothing more; the line is lost like any write
    // to a broken stream.
    if (m_pair->m_socket.state() == QAbstractSocket::UnconnectedState)
        return -1;
    return m_pair->m_socket.write(bytes);
}

void ByteStream::deliver(StreamEvent event)
{
    if (m_open && !m_closed && m_delegate)
        m_delegate->streamHandleEvent(this, event);
}

StreamPair::StreamPair(const QString& hostName, quint16 port)
    : m_host(hostName)
    , m_port(port)
    , m_input(new ByteStream(this, ByteStream::Direction::Input))
    , m_output(new ByteStream(this, ByteStream::Direction::Output))
{
    // Each signal may end in a delegate that shuts this pair down; the QPointer checks keep the
    // second delivery from touching a pair that is gone.
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        // Lines written while connecting leave now, not one turn of the event loop later.
        m_socket.flush();
        QPointer<StreamPair> self(this);
        m_input->deliver(StreamEventOpenCompleted);
        if (self)
            m_output->deliver(StreamEventOpenCompleted);
    });
    connect(&m_socket, &QTcpSocket::readyRead, this,
            [this] { m_input->deliver(StreamEventHasBytesAvailable); });
    connect(&m_socket, &QTcpSocket::bytesWritten, this,
            [this] { m_output->deliver(StreamEventHasSpaceAvailable); });
    connect(&m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
                m_input->deliver(error == QAbstractSocket::RemoteHostClosedError
                                     ? StreamEventEndEncountered
                                     : StreamEventErrorOccurred);
            });
    connect(&m_socket, &QTcpSocket::disconnected, this,
            [this] { m_input->deliver(StreamEventEndEncountered); });
}

StreamPair::~StreamPair()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

void StreamPair::connectIfNeeded()
{
    if (m_connecting)
        return;
    m_connecting = true;
    m_socket.connectToHost(m_host, m_port);
}

void StreamPair::shutdown()
{
    m_input->m_closed = true;
    m_output->m_closed = true;
    m_socket.disconnect(this);
    m_socket.abort();
}
