#include "ChatServer.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>

#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcChat, "quindle.service.chat")

namespace {
bool isWildcard(const QString& host)
{
    const QHostAddress address(host);
    return !address.isNull() && (address == QHostAddress::AnyIPv4 ||
                                 address == QHostAddress::AnyIPv6 || address == QHostAddress::Any);
}

// The address a client reached us at, as text for a line or a URL.
QString reachedAddress(const QTcpSocket& socket)
{
    bool isV4 = false;
    const quint32 v4 = socket.localAddress().toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : socket.localAddress().toString();
}
} // namespace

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
    std::unique_ptr<QTimer> heloDeadline; // until the first HELO
    // Listener bookkeeping (see ChatServer::report).
    ListenerIndex::Id slot = kNoSlot;
    bool placed = false;

    static constexpr ListenerIndex::Id kNoSlot = ~ListenerIndex::Id(0);
};

ChatServer::ChatServer(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_server(m_config.connections)
    , m_index(std::make_unique<LocalListenerIndex>())
{
    // Room for a crowd arriving at once (after a restart, say) while a round of counts goes
    // out: the default of 50 makes the kernel drop connection attempts, which then wait seconds.
    m_server.setListenBacklogSize(1024);
    connect(&m_server, &QTcpServer::newConnection, this, &ChatServer::accept);
    m_statTimer.setInterval(m_config.statIntervalMs);
    connect(&m_statTimer, &QTimer::timeout, this, [this] { refreshStats(true); });
    m_statFlush.setSingleShot(true);
    connect(&m_statFlush, &QTimer::timeout, this, &ChatServer::flushStats);
    m_clock.start();
    m_lastStatFlushMs = -m_config.statCoalesceMs;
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
        count("quindle_chat_connections_total");
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readFrom(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] { drop(raw, nullptr); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] {
            if (raw->slot != Client::kNoSlot && raw->socket && raw->socket->bytesToWrite() == 0)
                m_slots[raw->slot].queued = false;
        });
        raw->heloDeadline = std::make_unique<QTimer>();
        raw->heloDeadline->setSingleShot(true);
        connect(raw->heloDeadline.get(), &QTimer::timeout, this,
                [this, raw] { drop(raw, "no HELO in time"); });
        raw->heloDeadline->start(m_config.heloTimeoutMs);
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
        ++m_linesReceived;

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
        return drop(client, "line too long");
    if (client->buffer.isEmpty())
        client->buffer = QByteArray(); // most reads end with a whole line: keep no memory
}

void ChatServer::handle(Client* client, const ClientLines::Line& line)
{
    if (const auto* helo = std::get_if<ClientLines::Helo>(&line)) {
        if (client->userId.isEmpty()) {
            client->userId = newUserId();
            m_byUserId.insert_or_assign(client->userId, client);
            slotOf(client); // from now on it has counts to be told
            placeIfReady(client);
        }
        client->heloDeadline.reset();
        client->language = helo->language;
        client->deviceId = helo->deviceId;
        send(client, "HELO: " + heloHost(client).toUtf8() + ',' +
                         QByteArray::number(m_config.publicPort) + ',' +
                         forClient(m_config.serviceUrl, client).toUtf8() + ',' +
                         client->userId.toUtf8());
        // The newcomer learns its counts (and its permission to talk) at once.
        sendStat(client, false);
    } else if (const auto* info = std::get_if<ClientLines::Info>(&line)) {
        report(client, {info->latitude, info->longitude, info->rangeMetres, info->channelFilter});
        client->gps = info->gps;
    } else if (const auto* blck = std::get_if<ClientLines::Blck>(&line)) {
        const QString sender = m_mediaSender.value(blck->url);
        if (!sender.isEmpty() && sender != client->userId)
            block(client, sender);
    } else if (const auto* fbid = std::get_if<ClientLines::Fbid>(&line)) {
        changeSocial(client, [&](SocialIdentity& social) { social.login(fbid->facebookId); });
    } else if (const auto* fbfr = std::get_if<ClientLines::Fbfr>(&line)) {
        changeSocial(client, [&](SocialIdentity& social) { social.addFriend(fbfr->friendId); });
    }
}

void ChatServer::drop(Client* client, const char* why)
{
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [client](const auto& c) { return c.get() == client; });
    if (it == m_clients.end())
        return;
    if (why) {
        qCInfo(lcChat) << "cutting off" << client->userId << why;
        count("quindle_chat_refused_total", {{"reason", Metrics::reasonLabel(why)}});
    }
    forget(it->get());
    std::unique_ptr<Client> gone = std::move(*it);
    if (gone->heloDeadline) {
        // Its timeout may be what called us: it goes once that returns, and stays silent.
        QTimer* deadline = gone->heloDeadline.release();
        deadline->stop();
        deadline->disconnect(this);
        deadline->deleteLater();
    }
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
    sendFramed(client, line + "\r\n");
}

void ChatServer::sendFramed(Client* client, const QByteArray& lineWithEnd)
{
    QTcpSocket* socket = client->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A line goes straight to the kernel when nothing waits before it. Writing through the
    // socket would switch its write notifier on and off for every line, and the event loop's
    // bookkeeping for that grows with the number of open sockets: a fan-out to thousands of
    // listeners cost time in proportion to all of them for each one. Only what the kernel
    // does not take at once waits in the socket's own buffer, behind which later lines queue.
    qsizetype sent = 0;
    if (socket->bytesToWrite() == 0) {
        const auto n = ::send(int(socket->socketDescriptor()), lineWithEnd.constData(),
                              size_t(lineWithEnd.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
    }
    ++m_linesSent;
    if (sent < lineWithEnd.size())
        queue(client, lineWithEnd.constData() + sent, lineWithEnd.size() - sent);
}

void ChatServer::queue(Client* client, const char* data, qsizetype size)
{
    QTcpSocket* socket = client->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(data, size);
    if (client->slot != Client::kNoSlot)
        m_slots[client->slot].queued = socket->bytesToWrite() != 0;
}

void ChatServer::sendFramed(const std::vector<Outgoing>& lines)
{
    // As above, for a whole fan-out: the direct sends are spread over the cores, and only the
    // dense slot states are read on the way. Ten thousand client records and sockets lie all
    // over the heap; visiting each costs cache and TLB misses that add up to more than the
    // sends. A client with bytes waiting gets its line queued behind them first: each client
    // appears once, so its lines keep their order.
    m_items.clear();
    m_itemSlots.clear();
    for (const Outgoing& o : lines) {
        const SlotState& state = m_slots[o.slot];
        if (state.queued || state.fd < 0) {
            if (Client* client = m_bySlot[o.slot])
                sendFramed(client, o.lineWithEnd);
            continue;
        }
        m_items.push_back({state.fd, o.lineWithEnd.constData(), o.lineWithEnd.size(), 0});
        m_itemSlots.push_back(o.slot);
    }
    m_sender.send(m_items);
    m_linesSent += m_items.size();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const ParallelSender::Item& item = m_items[i];
        if (item.sent < item.size) {
            // The kernel's buffer is full, or the peer is gone and its drop is on the way.
            if (Client* client = m_bySlot[m_itemSlots[i]])
                queue(client, item.data + item.sent, item.size - item.sent);
        }
    }
}

// The listener rule: a listener hears a sender when the sender's report reaches him (the index
// answers that: same filter, within the sender's range), he is someone else, and he has not
// blocked the sender. Peer counts and announcements both follow it, so they always agree.

bool ChatServer::hears(const Client& listener, const QString& senderUserId,
                       const SocialIdentity& senderSocial, const QString& filter)
{
    return listener.userId != senderUserId && !listener.blockedSenders.contains(senderUserId) &&
           mayHear(filter, senderSocial, listener.social);
}

template <typename Change> void ChatServer::changeSocial(Client* client, Change change)
{
    // Friendships matter only on a friends channel, and only between the client and the others
    // on it. Take him out while the rule still reads the old lists, so every count he is part of
    // is undone as it was made, and put him back under the new ones.
    const bool recountPairs = client->placed && isFriendsChannel(client->report.channelFilter);
    if (recountPairs)
        unplace(client);
    change(client->social);
    if (recountPairs)
        placeIfReady(client);
}

ListenerIndex::Id ChatServer::slotOf(Client* client)
{
    if (client->slot == Client::kNoSlot) {
        if (m_freeSlots.empty()) {
            client->slot = ListenerIndex::Id(m_bySlot.size());
            m_bySlot.push_back(client);
            m_slots.emplace_back();
        } else {
            client->slot = m_freeSlots.back();
            m_freeSlots.pop_back();
            m_bySlot[client->slot] = client;
        }
        SlotState& state = m_slots[client->slot];
        state = SlotState{};
        state.blocks = !client->blockedSenders.isEmpty();
        if (client->socket) {
            state.fd = int(client->socket->socketDescriptor());
            state.queued = client->socket->bytesToWrite() != 0;
        }
    }
    return client->slot;
}

void ChatServer::report(Client* client, const ClientReport& report)
{
    const ClientReport& old = client->report;
    if (client->hasReport && old.latitude == report.latitude && old.longitude == report.longitude &&
        old.channelFilter == report.channelFilter) {
        // Most status lines repeat the last one; a new range changes only the sender's count.
        if (old.rangeMetres != report.rangeMetres) {
            client->report.rangeMetres = report.rangeMetres;
            if (client->placed) {
                m_index->place(slotOf(client), client->report);
                recount(client);
            }
        }
        return;
    }
    unplace(client);
    client->report = report;
    client->hasReport = true;
    placeIfReady(client);
}

void ChatServer::placeIfReady(Client* client)
{
    if (client->placed || client->userId.isEmpty() || !client->hasReport)
        return;
    m_index->place(slotOf(client), client->report);
    client->placed = true;
    // Everyone whose range takes in the newcomer has one more peer.
    countAsListener(client, +1);
    recount(client);
}

void ChatServer::countAsListener(Client* client, int delta)
{
    m_found.clear();
    m_index->reaching(client->report, m_found);
    // The full rule needs the client records only on a friends channel or where somebody
    // blocked somebody; otherwise the index's answer is the whole answer.
    const bool friends = isFriendsChannel(client->report.channelFilter);
    const bool blocks = !client->blockedSenders.isEmpty();
    for (const ListenerIndex::Id id : m_found) {
        if (id == client->slot)
            continue;
        if (friends || blocks) {
            const Client* sender = m_bySlot[id];
            if (!hears(*client, sender->userId, sender->social, sender->report.channelFilter))
                continue;
        }
        m_slots[id].peers += delta;
        markStatDirty(id);
    }
}

void ChatServer::unplace(Client* client)
{
    if (!client->placed)
        return;
    countAsListener(client, -1);
    m_index->remove(client->slot);
    client->placed = false;
    m_slots[client->slot].peers = 0;
    markStatDirty(client->slot);
}

void ChatServer::recount(Client* client)
{
    m_found.clear();
    m_index->reachedBy(client->report, m_found);
    const ListenerIndex::Id slot = slotOf(client);
    const bool friends = isFriendsChannel(client->report.channelFilter);
    int peers = 0;
    for (const ListenerIndex::Id id : m_found) {
        if (id == slot)
            continue;
        if (friends || m_slots[id].blocks) {
            const Client* listener = m_bySlot[id];
            if (!hears(*listener, client->userId, client->social, client->report.channelFilter))
                continue;
        }
        ++peers;
    }
    m_slots[slot].peers = peers;
    markStatDirty(slot);
}

void ChatServer::block(Client* listener, const QString& senderUserId)
{
    if (listener->blockedSenders.contains(senderUserId))
        return;
    const auto found = m_byUserId.find(senderUserId);
    Client* sender = found == m_byUserId.end() ? nullptr : found->second;
    const bool counted =
        sender && sender->placed && listener->placed && reaches(sender->report, listener->report) &&
        hears(*listener, senderUserId, sender->social, sender->report.channelFilter);
    listener->blockedSenders.insert(senderUserId);
    if (listener->slot != Client::kNoSlot)
        m_slots[listener->slot].blocks = true;
    if (counted) {
        --m_slots[sender->slot].peers;
        markStatDirty(sender->slot);
    }
}

void ChatServer::forget(Client* client)
{
    unplace(client);
    if (!client->userId.isEmpty()) {
        const auto it = m_byUserId.find(client->userId);
        if (it != m_byUserId.end() && it->second == client)
            m_byUserId.erase(it);
    }
    if (client->slot != Client::kNoSlot) {
        m_slots[client->slot].fd = -1;
        m_bySlot[client->slot] = nullptr;
        m_freeSlots.push_back(client->slot);
        client->slot = Client::kNoSlot;
    }
}

QByteArray ChatServer::statToSend(ListenerIndex::Id slot, bool force)
{
    // Everything else in the line is the same for every client with a slot (they all said
    // HELO, so they may talk): the two counts decide whether it changed.
    SlotState& state = m_slots[slot];
    const int users = int(m_clients.size());
    if (!force && state.sentPeers == state.peers && state.sentUsers == users)
        return {};
    state.sentPeers = state.peers;
    state.sentUsers = users;
    return "STAT: " + QByteArray::number(state.peers) + ',' + QByteArray::number(users) +
           ",ok,0,1\r\n";
}

void ChatServer::sendStat(Client* client, bool force)
{
    if (client->userId.isEmpty())
        return;
    const QByteArray line = statToSend(slotOf(client), force);
    if (!line.isEmpty())
        sendFramed(client, line);
}

void ChatServer::markStatDirty(ListenerIndex::Id slot)
{
    // The next round visits everyone anyway (users came or went): nothing to note.
    if (m_allStatsDirty)
        return;
    if (!m_slots[slot].statDirty) {
        m_slots[slot].statDirty = true;
        (m_statCursor == 0 ? m_statDirty : m_statNext).push_back(slot);
    }
    scheduleStatFlush();
}

void ChatServer::scheduleStatFlush()
{
    if (m_statFlush.isActive())
        return;
    const qint64 wait = m_lastStatFlushMs + m_config.statCoalesceMs - m_clock.elapsed();
    m_statFlush.start(int(std::max<qint64>(0, wait)));
}

void ChatServer::refreshStats(bool force)
{
    // The periodic resend goes out in slices like any other round.
    m_forceStats = m_forceStats || force;
    m_allStatsDirty = true;
    scheduleStatFlush();
}

void ChatServer::flushStats()
{
    // One round sends every pending count once. A large round goes out in slices, so that
    // HELO answers and announcements are not held up behind ten thousand STAT lines; counts
    // that change meanwhile wait for the next round.
    constexpr std::size_t kSlice = 500;
    if (m_statCursor == 0) {
        m_lastStatFlushMs = m_clock.elapsed();
        m_forceRound = m_forceStats;
        m_forceStats = false;
        if (m_allStatsDirty) {
            m_allStatsDirty = false;
            for (ListenerIndex::Id id = 0; id < m_slots.size(); ++id) {
                if (m_bySlot[id] && !m_slots[id].statDirty) {
                    m_slots[id].statDirty = true;
                    m_statDirty.push_back(id);
                }
            }
        }
    }
    const std::size_t end = std::min(m_statDirty.size(), m_statCursor + kSlice);
    // The cursor moves first: a slot marked during this slice belongs to the next round.
    m_outgoing.clear();
    for (; m_statCursor < end;) {
        const ListenerIndex::Id id = m_statDirty[m_statCursor++];
        if (m_slots[id].statDirty) {
            m_slots[id].statDirty = false;
            if (m_bySlot[id]) {
                QByteArray line = statToSend(id, m_forceRound);
                if (!line.isEmpty())
                    m_outgoing.push_back({id, std::move(line)});
            }
        }
    }
    sendFramed(m_outgoing);
    if (m_statCursor < m_statDirty.size()) {
        m_statFlush.start(0);
        return;
    }
    m_statDirty.swap(m_statNext);
    m_statNext.clear();
    m_statCursor = 0;
    if (!m_statDirty.empty() || m_allStatsDirty)
        scheduleStatFlush();
}

int ChatServer::announce(const QString& senderUserId, const ClientReport& senderReport, Media media,
                         const QString& url)
{
    m_mediaSender.insert(url, senderUserId);
    // One line for all listeners: each socket copies it into its own buffer, nothing more.
    // Only a service on a wildcard address names itself per listener, by the address each
    // listener reached.
    const QByteArray prefix = media == Media::Voice ? "GOT: " : "FOTO: ";
    const QByteArray line = prefix + url.toUtf8() + "\r\n";
    const bool wildcard = isWildcard(QUrl(url).host());
    static const SocialIdentity nobody;
    const auto found = m_byUserId.find(senderUserId);
    const Client* sender = found == m_byUserId.end() ? nullptr : found->second;
    const SocialIdentity& senderSocial = sender ? sender->social : nobody;
    // The full rule needs the listener's record only on a friends channel or where he blocked
    // somebody; otherwise the index's answer less the sender himself is the whole answer.
    const bool friends = isFriendsChannel(senderReport.channelFilter);
    const ListenerIndex::Id senderSlot = sender ? sender->slot : Client::kNoSlot;
    m_found.clear();
    m_index->reachedBy(senderReport, m_found);
    m_outgoing.clear();
    for (const ListenerIndex::Id id : m_found) {
        if (id == senderSlot)
            continue;
        if ((friends || m_slots[id].blocks || !sender) &&
            !hears(*m_bySlot[id], senderUserId, senderSocial, senderReport.channelFilter))
            continue;
        m_outgoing.push_back(
            {id, wildcard ? prefix + forClient(url, m_bySlot[id]).toUtf8() + "\r\n" : line});
    }
    const int told = int(m_outgoing.size());
    sendFramed(m_outgoing);
    m_outgoing.clear();
    const Metrics::Labels kind = {{"kind", media == Media::Voice ? "voice" : "photo"}};
    count("quindle_announcements_total", kind);
    count("quindle_announcement_listeners_total", kind, told);
    return told;
}

int ChatServer::broadcast(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + "\r\n";
    m_outgoing.clear();
    for (const auto& c : m_clients) {
        if (c->slot != Client::kNoSlot)
            m_outgoing.push_back({c->slot, bytes});
        else
            sendFramed(c.get(), bytes);
    }
    sendFramed(m_outgoing);
    m_outgoing.clear();
    return int(m_clients.size());
}

bool ChatServer::hasUser(const QString& userId) const
{
    return !userId.isEmpty() && m_byUserId.contains(userId);
}

int ChatServer::userCount() const
{
    return int(std::count_if(m_clients.begin(), m_clients.end(),
                             [](const auto& c) { return !c->userId.isEmpty(); }));
}

qint64 ChatServer::reportedRange(const QString& userId) const
{
    const auto it = m_byUserId.find(userId);
    const Client* c = it == m_byUserId.end() ? nullptr : it->second;
    if (c && c->hasReport)
        return c->report.rangeMetres;
    return 0;
}

QString ChatServer::heloHost(const Client* client) const
{
    // Listening on every address, the one to hand out is the one this client reached.
    if (isWildcard(m_config.publicHost) && client->socket)
        return reachedAddress(*client->socket);
    return m_config.publicHost;
}

QString ChatServer::forClient(const QString& url, const Client* client)
{
    QUrl parsed(url);
    if (!client->socket || !isWildcard(parsed.host()))
        return url;
    parsed.setHost(reachedAddress(*client->socket));
    return parsed.toString();
}

QString ChatServer::newUserId() const
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QString id;
    for (int i = 0; i < 16; ++i)
        id += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return id;
}
