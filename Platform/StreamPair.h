#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <memory>

class ByteStream;

// Events a stream reports to its delegate, with the values the controller logic uses.
enum StreamEvent : int {
    StreamEventOpenCompleted = 1,
    StreamEventHasBytesAvailable = 2,
    StreamEventHasSpaceAvailable = 4,
    StreamEventErrorOccurred = 8,
    StreamEventEndEncountered = 16,
};

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void streamHandleEvent(ByteStream* stream, StreamEvent event) = 0;
};

class StreamPair;

// One half of a TCP connection: the input half reads, the output half writes. Events arrive on
// the thread that owns the pair, one at a time.
class ByteStream : public QObject {
    Q_OBJECT
public:
    enum class Direction { Input, Output };

    Direction direction() const { return m_direction; }
    void setDelegate(StreamDelegate* delegate) { m_delegate = delegate; }

    // Opening the input half starts the connection; the output half is usable at once: bytes
    // written before the connection is up are held and sent when it opens.
    void open();
    void close();

    // Input half: reads up to maxLength bytes; 0 when nothing is buffered, -1 when closed.
    qint64 read(char* buffer, qint64 maxLength);
    bool hasBytesAvailable() const;
    // Output half: hands all bytes to the connection; returns the count taken, -1 when closed.
    qint64 write(const QByteArray& bytes);

private:
    friend class StreamPair;
    ByteStream(StreamPair* pair, Direction direction);
    void deliver(StreamEvent event);

    StreamPair* m_pair;
    Direction m_direction;
    StreamDelegate* m_delegate = nullptr;
    bool m_open = false;
    bool m_closed = false;
};

// A socket stream pair to a host and port, not yet opened (the counterpart of creating a
// connected pair of streams on the handheld). Owns the socket and both halves.
class StreamPair : public QObject {
    Q_OBJECT
public:
    StreamPair(const QString& hostName, quint16 port);
    ~StreamPair() override;

    ByteStream* input() const { return m_input; }
    ByteStream* output() const { return m_output; }
    QString hostName() const { return m_host; }
    quint16 port() const { return m_port; }

    // Closes both halves and stops every event; safe to call from inside an event.
    void shutdown();

private:
    friend class ByteStream;
    void connectIfNeeded();

    QString m_host;
    quint16 m_port;
    QTcpSocket m_socket;
    ByteStream* m_input;
    ByteStream* m_output;
    bool m_connecting = false;
};
