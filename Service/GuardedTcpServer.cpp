#include "GuardedTcpServer.h"

#include <QLoggingCategory>
#include <QTcpSocket>

#include <memory>

Q_LOGGING_CATEGORY(lcGuard, "quindle.service.accept")

namespace {
// IPv4 peers of a dual-stack socket arrive as mapped IPv6 addresses; count them as IPv4.
QHostAddress plain(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}
} // namespace

GuardedTcpServer::GuardedTcpServer(Limits limits, QObject* parent)
    : QTcpServer(parent)
    , m_limits(limits)
{
    // Qt stops accepting after a failed accept (for example when descriptors run out) and
    // never starts again by itself. Resume after a pause: a flood that ends must not leave the
    // listener deaf.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &GuardedTcpServer::retryAccepting);
    connect(this, &QTcpServer::acceptError, this, &GuardedTcpServer::pauseAfterError);
}

// Runs while no descriptor is left: the log line is formatted plainly.
void GuardedTcpServer::pauseAfterError(QAbstractSocket::SocketError error)
{
    qCWarning(lcGuard, "accepting failed (%d: %s), retrying", int(error),
              qPrintable(errorString()));
    pauseAccepting();
    m_retry.start(m_limits.acceptRetryMs);
}

void GuardedTcpServer::retryAccepting()
{
    if (isListening())
        resumeAccepting();
}

GuardedTcpServer::~GuardedTcpServer()
{
    // Sockets that outlive us must not report back.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->disconnect(this);
}

int GuardedTcpServer::connectionsFrom(const QHostAddress& address) const
{
    return m_perAddress.value(plain(address));
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress peer = plain(socket->peerAddress());
    int& fromPeer = m_perAddress[peer];
    if (m_total >= m_limits.maxConnections || fromPeer >= m_limits.maxPerAddress) {
        if (fromPeer == 0)
            m_perAddress.remove(peer);
        ++m_refused;
        if (m_refused == 1 || m_refused % 1000 == 0)
            qCWarning(lcGuard, "refused %lld connections over the limits, last from %s", m_refused,
                      qPrintable(peer.toString()));
        socket->abort();
        delete socket;
        return;
    }
    ++fromPeer;
    ++m_total;
    // Whichever comes first, the end of the connection or of the object, frees its place.
    auto counted = std::make_shared<bool>(true);
    auto free = [this, peer, counted] {
        if (std::exchange(*counted, false))
            release(peer);
    };
    connect(socket, &QTcpSocket::disconnected, this, free);
    connect(socket, &QObject::destroyed, this, free);
    admit(socket);
}

void GuardedTcpServer::admit(QTcpSocket* socket)
{
    addPendingConnection(socket);
}

void GuardedTcpServer::release(const QHostAddress& address)
{
    --m_total;
    const auto it = m_perAddress.find(address);
    if (it != m_perAddress.end() && --it.value() <= 0)
        m_perAddress.erase(it);
}
