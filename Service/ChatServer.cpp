#include "ChatServer.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcChat, "quindle.service.chat")

struct ChatServer::Client {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    QString userId; // empty until the client said HELO
    QString language;
    QString deviceId;
    bool hasReport = false;
    ClientReport report;
    bool gps = false;
    QSet<QString> blockedSenders;
    SocialIdentity social;
    // Flood control: a bucket of lines that refills steadily; a client that empties it is cut off.
    double lineAllowance = -1; // full on the first line
    qint64 allowanceAtMs = 0;
    QByteArray lastStat;
};

ChatServer::ChatServer(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    connect(&m_server, &QTcpServer::newConnection, this, &ChatServer::accept);
    m_statTimer.setInterval(m_config.statIntervalMs);
    connect(&m_statTimer, &QTimer::timeout, this, [this] { refreshStats(true); });
}

ChatServer::~ChatServer()
{
    for (auto& c : m_clients) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
        }
    }
}

bool ChatServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server.listen(address, port))
        return false;
    if (m_config.publicHost.isEmpty())
        m_config.publicHost = address.toString();
    if (m_config.publicPort == 0)
        m_config.publicPort = m_server.serverPort();
    m_statTimer.start();
    return true;
}

void ChatServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        Client* raw = client.get();
        m_clients.push_back(std::move(client));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readFrom(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] { drop(raw, nullptr); });
        refreshStats(false);
    }
}

void ChatServer::readFrom(Client* client)
{
    if (!client->socket)
        return;
    client->buffer += client->socket->readAll();
    for (;;) {
        const qsizetype end = client->buffer.indexOf('\n');
        if (end < 0)
            break;
        if (end > m_config.maxLineBytes)
            return drop(client, "line too long");
        const QString line = QString::fromUtf8(client->buffer.left(end));
        client->buffer.remove(0, end + 1);

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (client->lineAllowance < 0)
            client->lineAllowance = m_config.lineBurst;
        client->lineAllowance = std::min<double>(
            m_config.lineBurst, client->lineAllowance + (now - client->allowanceAtMs) *
                                                            m_config.linesPerSecond / 1000.0);
        client->allowanceAtMs = now;
        if (client->lineAllowance < 1)
            return drop(client, "flooding");
        client->lineAllowance -= 1;

        if (const auto parsed = ClientLines::parse(line)) {
            handle(client, *parsed);
            emit clientLine(client->userId, line);
        }
        if (!client->socket)
            return;
    }
    if (client->buffer.size() > m_config.maxLineBytes)
        drop(client, "line too long");
}

void ChatServer::handle(Client* client, const ClientLines::Line& line)
{
    if (const auto* helo = std::get_if<ClientLines::Helo>(&line)) {
        if (client->userId.isEmpty())
            client->userId = newUserId();
        client->language = helo->language;
        client->deviceId = helo->deviceId;
        send(client, "HELO: " + m_config.publicHost.toUtf8() + ',' +
                         QByteArray::number(m_config.publicPort) + ',' +
                         m_config.serviceUrl.toUtf8() + ',' + client->userId.toUtf8());
        refreshStats(false);
    } else if (const auto* info = std::get_if<ClientLines::Info>(&line)) {
        client->hasReport = true;
        client->report = {info->latitude, info->longitude, info->rangeMetres, info->channelFilter};
        client->gps = info->gps;
        refreshStats(false);
    } else if (const auto* blck = std::get_if<ClientLines::Blck>(&line)) {
        const QString sender = m_mediaSender.value(blck->url);
        if (!sender.isEmpty() && sender != client->userId) {
            client->blockedSenders.insert(sender);
            refreshStats(false);
        }
    } else if (const auto* fbid = std::get_if<ClientLines::Fbid>(&line)) {
        client->social.login(fbid->facebookId);
        refreshStatsSoon();
    } else if (const auto* fbfr = std::get_if<ClientLines::Fbfr>(&line)) {
        if (client->social.addFriend(fbfr->friendId))
            refreshStatsSoon();
    }
}

void ChatServer::drop(Client* client, const char* why)
{
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [client](const auto& c) { return c.get() == client; });
    if (it == m_clients.end())
        return;
    if (why)
        qCInfo(lcChat) << "cutting off" << client->userId << why;
    std::unique_ptr<Client> gone = std::move(*it);
    m_clients.erase(it);
    if (gone->socket) {
        // Called from the socket's own signals: it is deleted once they return.
        gone->socket->disconnect(this);
        gone->socket->abort();
        gone->socket->deleteLater();
    }
    refreshStats(false);
}

void ChatServer::send(Client* client, const QByteArray& line)
{
    if (client->socket && client->socket->state() == QAbstractSocket::ConnectedState)
        client->socket->write(line + "\r\n");
}

bool ChatServer::hears(const Client& listener, const QString& senderUserId,
                       const ClientReport& senderReport, const SocialIdentity& senderSocial)
{
    // The one rule behind both the peer counts and the announcements, so they always agree.
    return !listener.userId.isEmpty() && listener.userId != senderUserId && listener.hasReport &&
           !listener.blockedSenders.contains(senderUserId) &&
           reaches(senderReport, listener.report) &&
           mayHear(senderReport.channelFilter, senderSocial, listener.social);
}

const SocialIdentity& ChatServer::socialIdentityOf(const QString& userId) const
{
    static const SocialIdentity nobody;
    for (const auto& c : m_clients) {
        if (!userId.isEmpty() && c->userId == userId)
            return c->social;
    }
    return nobody;
}

void ChatServer::refreshStatsSoon()
{
    if (m_statsRefreshPending)
        return;
    m_statsRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_statsRefreshPending = false;
        refreshStats(false);
    });
}

QByteArray ChatServer::statFor(const Client* client) const
{
    int peers = 0;
    if (client->hasReport) {
        for (const auto& other : m_clients) {
            if (hears(*other, client->userId, client->report, client->social))
                ++peers;
        }
    }
    const int permit = client->userId.isEmpty() ? 0 : 1;
    return "STAT: " + QByteArray::number(peers) + ',' + QByteArray::number(int(m_clients.size())) +
           ",ok,0," + QByteArray::number(permit);
}

void ChatServer::refreshStats(bool force)
{
    for (const auto& c : m_clients) {
        if (c->userId.isEmpty())
            continue;
        const QByteArray stat = statFor(c.get());
        if (force || stat != c->lastStat) {
            c->lastStat = stat;
            send(c.get(), stat);
        }
    }
}

int ChatServer::announce(const QString& senderUserId, const ClientReport& senderReport, Media media,
                         const QString& url)
{
    m_mediaSender.insert(url, senderUserId);
    const QByteArray line = (media == Media::Voice ? "GOT: " : "FOTO: ") + url.toUtf8();
    const SocialIdentity& senderSocial = socialIdentityOf(senderUserId);
    int told = 0;
    for (const auto& c : m_clients) {
        if (!hears(*c, senderUserId, senderReport, senderSocial))
            continue;
        send(c.get(), line);
        ++told;
    }
    return told;
}

int ChatServer::broadcast(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    int told = 0;
    for (const auto& c : m_clients) {
        send(c.get(), bytes);
        ++told;
    }
    return told;
}

bool ChatServer::hasUser(const QString& userId) const
{
    return std::any_of(m_clients.begin(), m_clients.end(),
                       [&](const auto& c) { return !userId.isEmpty() && c->userId == userId; });
}

qint64 ChatServer::reportedRange(const QString& userId) const
{
    for (const auto& c : m_clients) {
        if (c->userId == userId && c->hasReport)
            return c->report.rangeMetres;
    }
    return 0;
}

QString ChatServer::newUserId() const
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QString id;
    for (int i = 0; i < 16; ++i)
        id += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return id;
}
