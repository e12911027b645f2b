#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Follows the requests on one HTTP/1.1 connection as bytes arrive, before the HTTP server reads
// them whole: where each head ends, the body length it declares, and whether a bound is
// broken. Pure logic; nothing is kept but the head being read (at most maxHeadBytes).
class HttpFraming {
public:
    struct Limits {
        qsizetype maxHeadBytes = 16 * 1024;
        qint64 maxBodyBytes = 1024 * 1024;
    };
    enum class State { Idle, Head, Body, Refused };
    enum class Verdict {
        Ok,
        HeadTooLarge, // the request line and headers do not end within maxHeadBytes
        BodyTooLarge, // the declared Content-Length is over maxBodyBytes
        BadLength,    // chunked or otherwise undeclared body, or a malformed Content-Length
    };

    explicit HttpFraming(Limits limits)
        : m_limits(limits)
    {}

    // Takes the next bytes of the connection. After a verdict other than Ok the framing is
    // Refused and takes nothing more.
    Verdict feed(QByteArrayView bytes);

    State state() const { return m_state; }
    // The body length of the request being read (valid in Body).
    qint64 declaredLength() const { return m_declared; }
    int requestsEnded() const { return m_requestsEnded; }

private:
    Verdict endHead();

    Limits m_limits;
    State m_state = State::Idle;
    QByteArray m_head;
    qint64 m_declared = 0;
    qint64 m_bodyLeft = 0;
    int m_requestsEnded = 0;
};
