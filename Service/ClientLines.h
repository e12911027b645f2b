#pragma once

#include <QString>

#include <optional>
#include <variant>

// The lines a client sends to the chat server, read on the server's side.
namespace ClientLines {

struct Helo {
    QString platform;
    QString language;
    QString deviceId;
};
struct Info {
    double latitude = 0.0;
    double longitude = 0.0;
    qint64 rangeMetres = 0;
    QString channelFilter;
    bool gps = false;
    bool languageFilter = false;
};
struct Blck {
    QString url;
};
struct Fbid {
    QString facebookId;
};
struct Fbfr {
    QString friendId;
};
using Line = std::variant<Helo, Info, Blck, Fbid, Fbfr>;

// A line without its LF (a trailing CR is tolerated). Nothing for anything malformed.
std::optional<Line> parse(const QString& line);

} // namespace ClientLines
