#pragma once

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// A listening socket that bounds what peers can hold: connections in total and per address.
// Connections over a bound are closed at once. When accepting fails (descriptors run out), it
// pauses and tries again shortly instead of stopping for good. Main thread only.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 1024;
        int maxPerAddress = 64;
        int acceptRetryMs = 250;
    };

    explicit GuardedTcpServer(Limits limits, QObject* parent = nullptr);
    ~GuardedTcpServer() override;

    const Limits& limits() const { return m_limits; }
    void setLimits(const Limits& limits) { m_limits = limits; }
    int connectionCount() const { return m_total; }
    int connectionsFrom(const QHostAddress& address) const;
    qint64 refusedCount() const { return m_refused; }

protected:
    void incomingConnection(qintptr descriptor) override;
    // Hands an accepted socket on; by default it waits for nextPendingConnection().
    virtual void admit(QTcpSocket* socket);

private:
    void release(const QHostAddress& address);
    void pauseAfterError(QAbstractSocket::SocketError error);
    void retryAccepting();

    Limits m_limits;
    QHash<QHostAddress, int> m_perAddress;
    int m_total = 0;
    qint64 m_refused = 0;
    QTimer m_retry;
};
