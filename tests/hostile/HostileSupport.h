#pragma once

// Helpers of the hostile suite: the real binaries on loopback, driven as an attacker would.
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <sys/resource.h>

#include <memory>
#include <optional>
#include <vector>

namespace hostile {

inline QString binary(const char* relative)
{
    return qEnvironmentVariable("QUINDLE_BUILD_DIR") + QLatin1Char('/') +
           QString::fromLatin1(relative);
}

// quindle-service on 127.0.0.1 with free ports, optionally with a low descriptor limit.
struct Service {
    QProcess process;
    quint16 chat = 0;
    quint16 http = 0;

    bool start(const QStringList& args = {}, rlim_t maxFiles = 0)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (maxFiles != 0) {
            process.setChildProcessModifier([maxFiles] {
                rlimit limit{maxFiles, maxFiles};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        process.start(binary("Service/quindle-service"),
                      QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")} + args);
        if (!process.waitForStarted() || !process.waitForReadyRead(10000))
            return false;
        const QList<QByteArray> words = process.readLine().trimmed().split(' ');
        if (words.size() != 4)
            return false;
        chat = quint16(words[1].toUInt());
        http = quint16(words[3].toUInt());
        return chat != 0 && http != 0;
    }
    ~Service()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(http); }
};

// A TCP connection from a chosen loopback address (127.0.0.x are all this machine).
inline std::unique_ptr<QTcpSocket> connectFrom(const char* source, quint16 port, int waitMs = 5000)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(QString::fromLatin1(source)), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(waitMs))
        return nullptr;
    return socket;
}

// True once answer holds a whole HTTP response with a declared length.
inline bool wholeResponse(const QByteArray& answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArray head = answer.left(end).toLower();
    const qsizetype at = head.indexOf("content-length:");
    if (at < 0)
        return false;
    const qint64 length = head.mid(at + 15).split('\r').value(0).trimmed().toLongLong();
    return answer.size() - end - 4 >= length;
}

// Sends bytes and collects what comes back until a whole response is in, the peer closes, or
// waitMs pass.
inline QByteArray exchange(QTcpSocket& socket, const QByteArray& bytes, int waitMs = 10000)
{
    socket.write(bytes);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            socket.waitForBytesWritten(1);
            answer += socket.readAll();
            return wholeResponse(answer) || socket.state() == QAbstractSocket::UnconnectedState;
        },
        waitMs);
    return answer + socket.readAll();
}

// One plain HTTP/1.0 GET; the status code, 0 when no answer came.
inline int httpGet(quint16 port, const QByteArray& path, const char* source = "127.0.0.1",
                   QByteArray* body = nullptr)
{
    auto socket = connectFrom(source, port, 3000);
    if (!socket)
        return 0;
    const QByteArray answer = exchange(*socket, "GET " + path + " HTTP/1.0\r\n\r\n", 5000);
    if (!answer.startsWith("HTTP/1."))
        return 0;
    if (body)
        *body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    return answer.mid(9, 3).toInt();
}

// A chat client by hand: joins with HELO and INFO and reads what the server says.
struct ChatPeer {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;

    bool join(quint16 port, const QByteArray& info, const char* source = "127.0.0.1")
    {
        socket = connectFrom(source, port);
        if (!socket)
            return false;
        socket->write("HELO: iPhone,10,en,DEV,MP3\n" + info + '\n');
        socket->flush();
        return !userId().isEmpty();
    }
    QByteArray waitFor(const QByteArray& prefix, int waitMs = 5000)
    {
        QByteArray found;
        (void)QTest::qWaitFor(
            [&] {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return true;
                received += socket->readAll();
                for (const QByteArray& line : received.split('\n')) {
                    if (line.startsWith(prefix))
                        found = line.trimmed();
                }
                return !found.isEmpty();
            },
            waitMs);
        return found;
    }
    QByteArray userId() { return waitFor("HELO: ").split(',').value(3); }
};

inline qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace hostile
