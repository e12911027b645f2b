#pragma once

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QString>

class ChatServer;

// The service's web site: the advert and download pages, the SOAP endpoint of uploads, the
// stored media, and a small administrator interface that pushes lines to every client.
class WebService : public QObject {
    Q_OBJECT
public:
    WebService(ChatServer* chat, QObject* parent = nullptr);

    // Returns the port listened on, 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_port; }

    static QByteArray bannerPage();
    static QByteArray downloadPage();

private:
    void addRoutes();

    ChatServer* m_chat;
    QHttpServer m_http;
    quint16 m_port = 0;
};
