/*
 * Tracks request boundaries on an HTTP byte stream by moving through Idle, Head and Body states.
 * In Head, bytes gather in m_head until a blank line; endHead then reads Content-Length and sets
 * how many body bytes to skip. Any verdict other than Ok leaves the framing Refused for good.
 */
#include "HttpFraming.h"

#include <QList>

#include <algorithm>

HttpFraming::Verdict HttpFraming::feed(QByteArrayView bytes)
{
    // Once refused, every later call returns BadLength, whatever the first verdict was.
    if (m_state == State::Refused)
        return Verdict::BadLength;
    while (!bytes.isEmpty()) {
        if (m_state == State::Body) {
            const qint64 take = std::min<qint64>(m_bodyLeft, bytes.size());
            m_bodyLeft -= take;
            bytes = bytes.sliced(take);
            if (m_bodyLeft == 0) {
                m_state = State::Idle;
                ++m_requestsEnded;
            }
            continue;
        }
        if (m_state == State::Idle) {
            // Empty lines between requests are allowed before a request line.
            if (bytes.front() == '\r' || bytes.front() == '\n') {
                bytes = bytes.sliced(1);
                continue;
            }
            m_state = State::Head;
            m_head.clear();
        }
        // In the head: take bytes up to and including the blank line that ends it.
        const qsizetype before = m_head.size();
        const qsizetype room = m_limits.maxHeadBytes - before;
        // At most one byte past the limit is copied; for example, with 16384 allowed and 16380
        // held, up to 5 bytes are appended.
        const QByteArrayView chunk = bytes.first(std::min<qsizetype>(bytes.size(), room + 1));
        m_head.append(chunk);
        qsizetype end = -1;
        // Search only where the new bytes can complete a terminator.
        const qsizetype from = std::max<qsizetype>(0, before - 3);
        const qsizetype crlf = m_head.indexOf("\r\n\r\n", from);
        const qsizetype lf = m_head.indexOf("\n\n", from);
        if (crlf >= 0)
            end = crlf + 4;
        // The earlier terminator wins, so a bare-LF blank line ends the head before any later CRLF
        // one.
        if (lf >= 0 && (end < 0 || lf + 2 < end))
            end = lf + 2;
        if (end < 0) {
            if (m_head.size() > m_limits.maxHeadBytes) {
                m_state = State::Refused;
                m_head.clear();
                return Verdict::HeadTooLarge;
            }
            bytes = bytes.sliced(chunk.size());
            continue;
        }
        if (end > m_limits.maxHeadBytes) {
            m_state = State::Refused;
            m_head.clear();
            return Verdict::HeadTooLarge;
        }
        // Only bytes up to the terminator are consumed; what follows is cut from m_head and
        // handled as body or as the next request.
        bytes = bytes.sliced(end - before);
        m_head.truncate(end);
        const Verdict verdict = endHead();
        if (verdict != Verdict::Ok) {
            m_state = State::Refused;
            return verdict;
        }
    }
    return Verdict::Ok;
}

HttpFraming::Verdict HttpFraming::endHead()
{
    std::optional<qint64> length;
    const QList<QByteArray> lines = m_head.split('\n');
    m_head.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toLower();
        const QByteArray value = line.sliced(colon + 1).trimmed();
        if (name == "transfer-encoding")
            return Verdict::BadLength;
        if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            const bool digits =
                !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
            // Only plain decimal digits count, and a repeated Content-Length must give the same
            // number.
            if (!ok || !digits || n < 0 || (length && *length != n))
                return Verdict::BadLength;
            length = n;
        }
    }
    // Without a Content-Length the body is empty, so the request ends with its head.
    m_declared = length.value_or(0);
    if (m_declared > m_limits.maxBodyBytes)
        return Verdict::BodyTooLarge;
    if (m_declared == 0) {
        m_state = State::Idle;
        ++m_requestsEnded;
    } else {
        m_state = State::Body;
        m_bodyLeft = m_declared;
    }
    return Verdict::Ok;
}
