/*
 * Accepts loopback connections and keeps each socket's bytes in a dynamic property until a whole
 * request has arrived, meaning the head plus as many body bytes as Content-Length declares. That
 * request is recorded and signalled. A reply is then chosen from an exact route on the full path,
 * then a route on the path without its query, then the handler, and otherwise a 404. Each reply
 * carries its own Content-Length and the connection is closed afterwards; the reply may first wait
 * delayMs, or abort the connection instead when drop is set.
 */
#include "LocalHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
            // The socket deletes itself, and it stays a child of this until then.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool LocalHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QByteArray LocalHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

void LocalHttpServer::handle(QTcpSocket* socket)
{
    // The request accumulates in a property of the socket until its body is complete.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // The body starts 4 bytes past this index, just after the blank line.
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    Request request;
    const QList<QByteArray> headerLines = buffer.left(headerEnd).split('\n');
    // The start line is split into method, target and version. value() returns an empty array for
    // any part that is missing.
    const QList<QByteArray> start = headerLines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    for (int i = 1; i < headerLines.size(); ++i) {
        const QByteArray line = headerLines[i].trimmed();
        const int colon = line.indexOf(':');
        // Lines with no colon, or with nothing before the colon, are skipped.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
    }
    // When Content-Length is absent there is no body, and a value that does not parse also gives
    // 0.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // Example: if the head ends at 100 and the length is 10, the request is complete once the
    // buffer holds 100 + 4 + 10 = 114 bytes.
    if (buffer.size() - headerEnd - 4 < length) {
        socket->setProperty("buffer", buffer);
        return;
    }
    request.body = buffer.mid(headerEnd + 4, length);
    // Bytes past this request are kept as the start of the next one.
    socket->setProperty("buffer", buffer.mid(headerEnd + 4 + length));
    m_requests.append(request);
    emit requestReceived(request);

    Reply reply;
    // For example, "/a?x=1" becomes "/a", so a route registered without a query still matches.
    const QByteArray pathOnly = request.path.split('?').value(0);
    if (m_routes.contains(request.path))
        reply = m_routes.value(request.path);
    else if (m_routes.contains(pathOnly))
        reply = m_routes.value(pathOnly);
    else if (m_handler)
        reply = m_handler(request);
    else
        reply = {404, "text/plain", "not found", {}, 0, false};

    // The QPointer becomes null if the socket is deleted first, for example when the client
    // disconnects while a delayed reply is waiting.
    QPointer<QTcpSocket> guard(socket);
    auto answer = [guard, reply] {
        if (!guard)
            return;
        if (reply.drop) {
            guard->abort();
            return;
        }
        // The reason phrase is always "Status", whatever the code is.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.extraHeaders)
            out += name + ": " + value + "\r\n";
        out += "Connection: close\r\n\r\n" + reply.body;
        guard->write(out);
        guard->disconnectFromHost();
    };
    // Because the socket is the context object, the timer is dropped if the socket is destroyed
    // before it fires.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, answer);
    else
        answer();
}
