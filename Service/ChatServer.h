#pragma once

#include "ClientLines.h"
#include "Friendships.h"
#include "GuardedTcpServer.h"
#include "ListenerIndex.h"
#include "ListenerSelection.h"
#include "Metrics.h"
#include "ParallelSender.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>
#include <unordered_map>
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
        // Changed user counts go out together, at most once in this many milliseconds: a crowd
        // that logs in at once costs each client one STAT per interval, not one per arrival.
        int statCoalesceMs = 1000;
        int maxLineBytes = 4096;
        // A login sends one line per friend at once, so short bursts are allowed; the steady
        // rate is far above the one line per ten seconds of a well-behaved client.
        int lineBurst = 6000;
        int linesPerSecond = 100;
        // What one peer and everyone together may hold open.
        GuardedTcpServer::Limits connections;
        // A connection that has not said HELO by then is closed.
        int heloTimeoutMs = 30000;
    };
    enum class Media { Voice, Photo };

    explicit ChatServer(Config config, QObject* parent = nullptr);
    ~ChatServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    void setServiceUrl(const QString& url) { m_config.serviceUrl = url; }
    QString serviceUrl() const { return m_config.serviceUrl; }
    quint16 port() const { return m_server.serverPort(); }
    bool isListening() const { return m_server.isListening(); }
    void setStatInterval(int ms);
    const GuardedTcpServer& listener() const { return m_server; }

    // Counts what happens into these figures from now on (not owned; may be null).
    void setMetrics(Metrics* metrics);

    // Tells every client that the sender reaches (and that has not blocked him) where the
    // media waits. The report carries the position and channel of the upload. Returns how many
    // clients were told.
    int announce(const QString& senderUserId, const ClientReport& senderReport, Media media,
                 const QString& url);
    // Sends one line (without its end) to every connected client: MSG and AD pushes.
    int broadcast(const QString& line);
    // The media at url is gone: a BLCK naming it no longer finds its sender.
    void forgetMedia(const QString& url) { m_mediaSender.remove(url); }
    qsizetype knownMediaCount() const { return m_mediaSender.size(); }

    int clientCount() const { return int(m_clients.size()); }
    int userCount() const; // clients that said HELO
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
    void sendFramed(Client* client, const QByteArray& lineWithEnd);
    // Bytes the kernel did not take wait in the socket's buffer; later lines queue behind them.
    void queue(Client* client, const char* data, qsizetype size);
    // One line each (with its end) for many clients with a slot, each at most once: the
    // fan-outs. Only slot states are read on the way, unless a client has bytes waiting.
    struct Outgoing {
        ListenerIndex::Id slot;
        QByteArray lineWithEnd;
    };
    void sendFramed(const std::vector<Outgoing>& lines);
    // Users came or went (everyone's count changed), or with force: resend every STAT.
    void refreshStats(bool force);
    void sendStat(Client* client, bool force);
    // The slot's STAT line with its end when it is to go out (and noted as sent), else empty.
    QByteArray statToSend(ListenerIndex::Id slot, bool force);
    void markStatDirty(ListenerIndex::Id slot);
    void scheduleStatFlush();
    void flushStats();
    // Listener bookkeeping: a client is in the index while it has an id and a report, and
    // every client's peer count follows its neighbours' arrivals, moves, departures and blocks.
    ListenerIndex::Id slotOf(Client* client);
    void report(Client* client, const ClientReport& report);
    void placeIfReady(Client* client);
    void unplace(Client* client);
    // Adds delta to the peer count of every placed sender whose range takes in the client.
    void countAsListener(Client* client, int delta);
    void recount(Client* client);
    void block(Client* listener, const QString& senderUserId);
    void forget(Client* client);
    // The rule for a pair on the same filter within the sender's range: someone else, not
    // blocked, friends where the channel asks for it.
    static bool hears(const Client& listener, const QString& senderUserId,
                      const SocialIdentity& senderSocial, const QString& filter);
    // The client's login or friend list changes: his pairs are counted anew around it.
    template <typename Change> void changeSocial(Client* client, Change change);
    QString newUserId() const;
    void count(const QByteArray& name, const Metrics::Labels& labels = {}, double amount = 1);
    QString heloHost(const Client* client) const;
    static QString forClient(const QString& url, const Client* client);

    Config m_config;
    GuardedTcpServer m_server;
    std::vector<std::unique_ptr<Client>> m_clients;
    QHash<QString, QString> m_mediaSender; // media URL -> sender's user id
    QTimer m_statTimer;
    Metrics* m_metrics = nullptr;
    // Plain counters on the per-line paths, read by the metrics at scrape time.
    quint64 m_linesReceived = 0;
    quint64 m_linesSent = 0;

    std::unique_ptr<ListenerIndex> m_index;
    std::vector<Client*> m_bySlot; // index ids -> clients; null where free
    // What the per-event loops touch for every neighbour, kept together by slot rather than in
    // each client's own allocation: ten thousand neighbours are then a few cache lines apart.
    struct SlotState {
        int peers = 0; // placed clients that hear this one
        bool statDirty = false;
        bool blocks = false; // has blocked somebody
        bool queued = false; // bytes wait in the socket's buffer: lines go behind them
        int fd = -1;         // the socket's descriptor, for sends that go straight to the kernel
        int sentPeers = -1;  // the counts of the last STAT sent
        int sentUsers = -1;
    };
    std::vector<SlotState> m_slots;
    std::vector<ListenerIndex::Id> m_freeSlots;
    // A hasher that may throw makes the standard library keep each entry's hash, so that a
    // lookup compares stored hashes before it reads any string of a cold entry.
    struct UserIdHash {
        std::size_t operator()(const QString& id) const { return qHash(id); }
    };
    std::unordered_map<QString, Client*, UserIdHash> m_byUserId;
    std::vector<ListenerIndex::Id> m_found; // answers of the index, reused
    ParallelSender m_sender;
    std::vector<Outgoing> m_outgoing;           // reused by the fan-outs
    std::vector<ParallelSender::Item> m_items;  // reused by sendFramed
    std::vector<ListenerIndex::Id> m_itemSlots; // the slots of m_items
    std::vector<ListenerIndex::Id> m_statDirty; // this round's clients whose STAT may differ
    std::size_t m_statCursor = 0;               // how far this round has got
    std::vector<ListenerIndex::Id> m_statNext;  // marked while a round goes out
    bool m_allStatsDirty = false;
    bool m_forceStats = false; // the next round resends unchanged counts too
    bool m_forceRound = false; // this round does
    QTimer m_statFlush;
    QElapsedTimer m_clock;
    qint64 m_lastStatFlushMs = 0;
};
