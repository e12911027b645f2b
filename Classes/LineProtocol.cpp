/*
 * Parses the chat server's lines into the Inbound variant and builds the lines the client sends.
 * parseLine picks a parser by the key at the start of the line. Each parser then runs a fresh
 * Scanner over the whole line from its start, so the key is read a second time with keyword.
 * Scanner holds a position into a borrowed QString; its readers skip whitespace first and move
 * past a field only when it reads. LineFramer keeps partial input across feed calls and returns
 * only complete CR LF lines, which process then hands to parseLine.
 */
#include "LineProtocol.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace LineProtocol {
namespace {

// Only the ASCII whitespace is matched here: tab, LF, VT, FF and CR (9 to 13) and space (32).
// Unicode spaces count as field content.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 9 && u <= 13) || u == 32;
}

// A cursor over one line that reads the field types of the protocol.
class Scanner {
public:
    explicit Scanner(const QString& line)
        : m_s(line)
    {}

    void skipSpace()
    {
        while (m_pos < m_s.size() && isSpace(m_s[m_pos]))
            ++m_pos;
    }

    // The match ignores case and needs no space after the word. parseLine's startsWith tests are
    // case-sensitive, though, so only upper-case keys get this far.
    bool keyword(QLatin1String word)
    {
        skipSpace();
        if (m_s.size() - m_pos < word.size())
            return false;
        if (QStringView(m_s).mid(m_pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        m_pos += word.size();
        return true;
    }

    // Reads an optional sign and then ASCII digits. A sign with no digits fails and leaves the
    // position at the sign. Values out of range saturate: "99999999999" gives INT_MAX and
    // "-2147483648" gives exactly INT_MIN.
    std::optional<int> integer()
    {
        skipSpace();
        qsizetype p = m_pos;
        bool negative = false;
        if (p < m_s.size() && (m_s[p] == QLatin1Char('+') || m_s[p] == QLatin1Char('-'))) {
            negative = m_s[p] == QLatin1Char('-');
            ++p;
        }
        const qsizetype digitsStart = p;
        qint64 value = 0;
        bool overflow = false;
        // isDigit also accepts digits from other scripts, so the < 128 test keeps the value to '0'
        // through '9'.
        while (p < m_s.size() && m_s[p].isDigit() && m_s[p].unicode() < 128) {
            if (!overflow) {
                value = value * 10 + (m_s[p].unicode() - '0');
                // Accumulation stops once the value passes INT_MAX + 1, so the qint64 cannot
                // overflow however long the digit run is. The remaining digits are still consumed.
                // INT_MAX + 1 itself is allowed because it is the magnitude of INT_MIN.
                if (value > qint64(std::numeric_limits<int>::max()) + 1)
                    overflow = true;
            }
            ++p;
        }
        if (p == digitsStart)
            return std::nullopt;
        m_pos = p;
        if (negative)
            value = -value;
        if (overflow || value > std::numeric_limits<int>::max())
            return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
        if (value < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        return int(value);
    }

    // A field runs to the next comma or to the end of the line. Leading whitespace is skipped but
    // trailing whitespace is kept, so "HELO: host ,5" reads the address as "host ". An empty field
    // fails.
    std::optional<QString> text()
    {
        skipSpace();
        qsizetype end = m_s.indexOf(QLatin1Char(','), m_pos);
        if (end < 0)
            end = m_s.size();
        if (end == m_pos)
            return std::nullopt;
        QString out = m_s.mid(m_pos, end - m_pos);
        m_pos = end;
        return out;
    }

    // Takes everything left, commas and trailing whitespace included; fails only when nothing but
    // whitespace remains.
    std::optional<QString> rest()
    {
        skipSpace();
        if (m_pos >= m_s.size())
            return std::nullopt;
        QString out = m_s.mid(m_pos);
        m_pos = m_s.size();
        return out;
    }

    bool comma()
    {
        skipSpace();
        if (m_pos < m_s.size() && m_s[m_pos] == QLatin1Char(',')) {
            ++m_pos;
            return true;
        }
        return false;
    }

private:
    // A reference, so a Scanner must not outlive the line it was built on. Every Scanner here
    // lives inside one parser call.
    const QString& m_s;
    qsizetype m_pos = 0;
};

// Expects peers, users, a text field and an integer, plus a permit integer in the long form. For
// example, "STAT: 3,5,x,0,1" gives permit 1. "STAT: 3,5,x,0" fails the long form and passes the
// short one without a permit. Characters after the last field are never checked, so "STAT:
// 3,5,x,0,abc" also parses, in the short form.
std::optional<Inbound> parseStat(const QString& line)
{
    // Long form first; a line whose permit field is missing or broken still counts in the
    // short form, with the talk permission decided by the client.
    for (const bool longForm : {true, false}) {
        Scanner s(line);
        // Both forms share the key, so a missing key ends the loop at once rather than trying the
        // short form.
        if (!s.keyword(QLatin1String("STAT:")))
            return std::nullopt;
        const auto peers = s.integer();
        if (!peers || !s.comma())
            continue;
        const auto users = s.integer();
        if (!users || !s.comma() || !s.text() || !s.comma() || !s.integer())
            continue;
        Stat stat{*peers, *users, std::nullopt};
        if (longForm) {
            if (!s.comma())
                continue;
            const auto permit = s.integer();
            if (!permit)
                continue;
            stat.permit = *permit;
        }
        return stat;
    }
    return std::nullopt;
}

// Gives the whole remainder as the one field, so "MSG: hi, all" yields the text "hi, all".
template <typename T> std::optional<Inbound> parseRest(const QString& line, QLatin1String keyword)
{
    Scanner s(line);
    if (!s.keyword(keyword))
        return std::nullopt;
    const auto value = s.rest();
    if (!value)
        return std::nullopt;
    return T{*value};
}

// The address and service URL end at the next comma, so they cannot contain one. The user id is
// the rest of the line and may. The port is saturated here and range-checked by the HELO handler.
std::optional<Inbound> parseHelo(const QString& line)
{
    Scanner s(line);
    if (!s.keyword(QLatin1String("HELO:")))
        return std::nullopt;
    const auto address = s.text();
    if (!address || !s.comma())
        return std::nullopt;
    const auto port = s.integer();
    if (!port || !s.comma())
        return std::nullopt;
    const auto serviceUrl = s.text();
    if (!serviceUrl || !s.comma())
        return std::nullopt;
    const auto userId = s.rest();
    if (!userId)
        return std::nullopt;
    return Helo{*address, *port, *serviceUrl, *userId};
}

} // namespace

// The key must be followed by a space: "STAT:3" gives nothing. The leading whitespace skipped here
// is skipped again by each parser's Scanner, since the parsers receive the full line.
std::optional<Inbound> parseLine(const QString& line)
{
    qsizetype start = 0;
    while (start < line.size() && isSpace(line[start]))
        ++start;
    const QStringView head = QStringView(line).mid(start);
    if (head.startsWith(QLatin1String("STAT: ")))
        return parseStat(line);
    if (head.startsWith(QLatin1String("GOT: ")))
        return parseRest<Got>(line, QLatin1String("GOT:"));
    if (head.startsWith(QLatin1String("AD: ")))
        return parseRest<Ad>(line, QLatin1String("AD:"));
    if (head.startsWith(QLatin1String("MSG: ")))
        return parseRest<Msg>(line, QLatin1String("MSG:"));
    if (head.startsWith(QLatin1String("FOTO: ")))
        return parseRest<Foto>(line, QLatin1String("FOTO:"));
    if (head.startsWith(QLatin1String("HELO: ")))
        return parseHelo(line);
    return std::nullopt;
}

// Traced: 12.5 gives "12.500000", and NaN or an infinity goes out as "0.000000".
QString formatReal(double value)
{
    // QString::number ignores the locale, so a comma never replaces the point.
    if (!std::isfinite(value))
        value = 0.0;
    return QString::number(value, 'f', 6);
}

// Every builder ends its line with a bare LF, while incoming lines are split on CR LF.
QString heloLine(const QString& language, const QString& deviceId)
{
    return QStringLiteral("HELO: iPhone,10,") + language + QLatin1Char(',') + deviceId +
           QStringLiteral(",MP3\n");
}

// Traced: infoLine(48.1, 11.5, 500, "CHAT-en", true, false) gives "INFO:
// 48.100000,11.500000,500,MP3,CHAT-en,1,0\n".
QString infoLine(double latitude, double longitude, int rangeMetres, const QString& channelFilter,
                 bool gps, bool languageFilter)
{
    return QStringLiteral("INFO: ") + formatReal(latitude) + QLatin1Char(',') +
           formatReal(longitude) + QLatin1Char(',') + QString::number(rangeMetres) +
           QStringLiteral(",MP3,") + channelFilter + QLatin1Char(',') +
           QString::number(gps ? 1 : 0) + QLatin1Char(',') +
           QString::number(languageFilter ? 1 : 0) + QLatin1Char('\n');
}

QString fbidLine(const QString& facebookId)
{
    return QStringLiteral("FBID: ") + facebookId + QLatin1Char('\n');
}

QString fbfrLine(const QString& friendId)
{
    return QStringLiteral("FBFR: ") + friendId + QLatin1Char('\n');
}

QString blckLine(const QString& url)
{
    return QStringLiteral("BLCK: ") + url + QLatin1Char('\n');
}

std::optional<QByteArray> encodeLine(const QString& line)
{
    // One character above 127, a surrogate half included, refuses the whole line. Otherwise
    // toLatin1 yields exactly the ASCII bytes.
    for (const QChar c : line) {
        if (c.unicode() > 127)
            return std::nullopt;
    }
    return line.toLatin1();
}

// Traced: feed("GOT: a\r\nMS") returns ["GOT: a"] and keeps "MS". A later feed("G: x\r\n") returns
// ["MSG: x"]. A lone LF does not end a line.
QList<QString> LineFramer::feed(const QByteArray& bytes)
{
    QList<QString> lines;
    m_tail += bytes;
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = m_tail.indexOf("\r\n", from);
        if (end < 0)
            break;
        // Bytes above 127 are not part of the protocol; reading them as UTF-8 keeps
        // message texts readable instead of turning them into garbage.
        lines.append(QString::fromUtf8(m_tail.constData() + from, end - from));
        from = end + 2;
    }
    // The consumed prefix is removed once, after all complete lines have been cut, rather than
    // once per line.
    m_tail.remove(0, from);
    // A tail over 65536 bytes with no CR LF is discarded and counted. The bytes that follow, up to
    // the next CR LF, then come out as a line of their own.
    if (m_tail.size() > maxTail) {
        m_tail.clear();
        ++m_dropped;
    }
    return lines;
}

} // namespace LineProtocol
