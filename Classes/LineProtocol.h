#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The chat server's line protocol as values: parsing what the server sends, building what the
// client sends, and cutting the byte stream into lines. No sockets here.
namespace LineProtocol {

struct Stat {
    int peers = 0;
    int users = 0;
    std::optional<int> permit; // absent in the short form
    friend bool operator==(const Stat&, const Stat&) = default;
};
struct Got {
    QString url;
    friend bool operator==(const Got&, const Got&) = default;
};
struct Ad {
    QString url;
    friend bool operator==(const Ad&, const Ad&) = default;
};
struct Msg {
    QString text;
    friend bool operator==(const Msg&, const Msg&) = default;
};
struct Foto {
    QString url;
    friend bool operator==(const Foto&, const Foto&) = default;
};
struct Helo {
    QString address;
    int port = 0;
    QString serviceUrl;
    QString userId;
    friend bool operator==(const Helo&, const Helo&) = default;
};
using Inbound = std::variant<Stat, Got, Ad, Msg, Foto, Helo>;

// The handler is chosen by the key ("STAT: ", "GOT: ", ...) at the start of the line, after
// optional whitespace; a line without a key or whose fields do not parse gives nothing.
std::optional<Inbound> parseLine(const QString& line);

// Real numbers as the server reads them: fixed point, six decimals, '.' whatever the locale.
QString formatReal(double value);

QString heloLine(const QString& language, const QString& deviceId);
QString infoLine(double latitude, double longitude, int rangeMetres, const QString& channelFilter,
                 bool gps, bool languageFilter);
QString fbidLine(const QString& facebookId);
QString fbfrLine(const QString& friendId);
QString blckLine(const QString& url);

// Client lines go out as 7-bit ASCII; a line holding anything else is not sent at all.
std::optional<QByteArray> encodeLine(const QString& line);

// Cuts received bytes into CR LF terminated lines. The piece after the last CR LF is kept for the
// next read; a tail that grows past maxTail without a line end is dropped.
class LineFramer {
public:
    static constexpr qsizetype maxTail = 64 * 1024;

    QList<QString> feed(const QByteArray& bytes);
    qsizetype pendingBytes() const { return m_tail.size(); }
    // Number of tails dropped for being too long (each is logged once by the caller).
    int droppedTails() const { return m_dropped; }
    void clear() { m_tail.clear(); }

private:
    QByteArray m_tail;
    int m_dropped = 0;
};

} // namespace LineProtocol
