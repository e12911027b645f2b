#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 with a free port. Each request is recorded whole and
// answered by a handler (by default 404). Enough for tests of clients; not a general server.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;                      // path with query, as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray contentType = "text/plain";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> extraHeaders;
        int delayMs = 0;   // wait before answering
        bool drop = false; // close the connection without answering
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit LocalHttpServer(QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QByteArray baseUrl() const; // "http://127.0.0.1:PORT"

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Serves fixed content for one path (in addition to the handler).
    void route(const QByteArray& path, const Reply& reply) { m_routes.insert(path, reply); }

    const QList<Request>& requests() const { return m_requests; }

signals:
    void requestReceived(const LocalHttpServer::Request& request);

private:
    void handle(class QTcpSocket* socket);

    QTcpServer m_server;
    Handler m_handler;
    QMap<QByteArray, Reply> m_routes;
    QList<Request> m_requests;
};
