#pragma once

#include "MediaStore.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QString>

class ChatServer;
class QHttpServerRequest;
class QHttpServerResponse;

// The service's web site: the advert and download pages, the SOAP endpoint of uploads, the
// stored media, and a small administrator interface that pushes lines to every client.
class WebService : public QObject {
    Q_OBJECT
public:
    WebService(ChatServer* chat, MediaStore* media, QObject* parent = nullptr);

    // Returns the port listened on, 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_port; }
    // The address clients fetch media from ("http://host:port"); by default the listen address.
    void setPublicBase(const QString& base) { m_publicBase = base; }
    QString publicBase() const { return m_publicBase; }
    // For modules that serve pages of their own on the same port.
    QHttpServer& http() { return m_http; }

    static QByteArray bannerPage();
    static QByteArray downloadPage();

private:
    void addRoutes();
    QHttpServerResponse upload(const QHttpServerRequest& request);

    ChatServer* m_chat;
    MediaStore* m_media;
    QString m_publicBase;
    QHttpServer m_http;
    quint16 m_port = 0;
};
