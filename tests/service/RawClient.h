#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpSocket>
#include <QTest>

// A bare TCP client speaking the chat protocol by hand, to test the server from outside.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;

    bool connectTo(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(5000);
    }
    void say(const QByteArray& line)
    {
        socket.write(line + '\n');
        socket.flush();
    }
    QList<QByteArray> lines()
    {
        received += socket.readAll();
        QList<QByteArray> out = received.split('\n');
        out.removeLast();
        for (QByteArray& l : out) {
            if (l.endsWith('\r'))
                l.chop(1);
        }
        return out;
    }
    // Waits for a line that starts with prefix and returns the newest such line.
    QByteArray waitFor(const QByteArray& prefix, int timeoutMs = 5000)
    {
        QByteArray found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QByteArray& l : lines()) {
                    if (l.startsWith(prefix))
                        found = l;
                }
                return !found.isEmpty();
            },
            timeoutMs);
        return found;
    }
    // The newest line with that prefix once the server has settled.
    QByteArray latest(const QByteArray& prefix)
    {
        QTest::qWait(100);
        QByteArray found;
        for (const QByteArray& l : lines()) {
            if (l.startsWith(prefix))
                found = l;
        }
        return found;
    }
    bool isCutOff()
    {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               5000);
    }
};
