#pragma once

#include "ClientLines.h"
#include "Friendships.h"
#include "ListenerSelection.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <memory>
#include <vector>

class QTcpSocket;

// The chat server: one TCP connection per client, LF-terminated lines in, CR LF lines out.
// It assigns user ids, keeps each client's last status line, tells clients how many peers
// would hear them, and passes voice messages and photos on to the listeners they reach.
class ChatServer : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString publicHost;     // the address clients are told to use (HELO)
        quint16 publicPort = 0; // 0: the port actually listened on
        QString serviceUrl;     // the web-service URL handed out in HELO
        int statIntervalMs = 30000;
        int maxLineBytes = 4096;
        // A login sends one line per friend at once, so short bursts are allowed; the steady
        // rate is far above the one line per ten seconds of a well-behaved client.
        int lineBurst = 6000;
        int linesPerSecond = 100;
    };
    enum class Media { Voice, Photo };

    explicit ChatServer(Config config, QObject* parent = nullptr);
    ~ChatServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    void setServiceUrl(const QString& url) { m_config.serviceUrl = url; }
    QString serviceUrl() const { return m_config.serviceUrl; }
    quint16 port() const { return m_server.serverPort(); }

    // Tells every client that the sender reaches (and that has not blocked him) where the
    // media waits. The report carries the position and channel of the upload. Returns how many
    // clients were told.
    int announce(const QString& senderUserId, const ClientReport& senderReport, Media media,
                 const QString& url);
    // Sends one line (without its end) to every connected client: MSG and AD pushes.
    int broadcast(const QString& line);

    int clientCount() const { return int(m_clients.size()); }
    bool hasUser(const QString& userId) const;
    // The range a user reported last, 0 when unknown.
    qint64 reportedRange(const QString& userId) const;

signals:
    void clientLine(const QString& userId, const QString& line);

private:
    struct Client;
    void accept();
    void readFrom(Client* client);
    void handle(Client* client, const ClientLines::Line& line);
    void drop(Client* client, const char* why);
    void send(Client* client, const QByteArray& line);
    void refreshStats(bool force);
    QByteArray statFor(const Client* client) const;
    static bool hears(const Client& listener, const QString& senderUserId,
                      const ClientReport& senderReport, const SocialIdentity& senderSocial);
    // The social identity of a connected user; an empty one when he is unknown.
    const SocialIdentity& socialIdentityOf(const QString& userId) const;
    // Friend lists arrive one line per friend: the counts are recomputed once the burst is read.
    void refreshStatsSoon();
    QString newUserId() const;

    Config m_config;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Client>> m_clients;
    QHash<QString, QString> m_mediaSender; // media URL -> sender's user id
    QTimer m_statTimer;
    bool m_statsRefreshPending = false;
};
