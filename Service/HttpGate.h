#pragma once

#include "GuardedTcpServer.h"
#include "HttpFraming.h"

// The listening socket of the web service. Besides the connection bounds it watches every
// request before the HTTP server reads it whole: heads and declared bodies over their limits are
// answered with an error and the connection closed, bodies without a declared length are
// refused, the declared bodies of all connections together stay within a budget, and slow
// peers are cut off (a head must arrive in time, a body must keep moving, an idle connection
// kept alive goes). Main thread only.
class HttpGate : public GuardedTcpServer {
    Q_OBJECT
public:
    struct Timeouts {
        int headMs = 10000; // from the connection or the first byte of a request to its blank line
        int bodyIdleMs = 30000; // longest pause inside a body
        int idleMs = 30000;     // a kept-alive connection with nothing to do
    };
    struct Bounds {
        GuardedTcpServer::Limits connections;
        HttpFraming::Limits request;
        Timeouts timeouts;
        qint64 maxBodyBytesInFlight = 64 * 1024 * 1024;
    };

    explicit HttpGate(const Bounds& bounds, QObject* parent = nullptr);

    qint64 bodyBytesInFlight() const { return m_inFlight; }
    qint64 refusedRequests() const { return m_refusedRequests; }
    qint64 timedOut() const { return m_timedOut; }

protected:
    void admit(QTcpSocket* socket) override;

private:
    class Watch;
    friend class Watch;

    Bounds m_bounds;
    qint64 m_inFlight = 0;
    qint64 m_refusedRequests = 0;
    qint64 m_timedOut = 0;
};
