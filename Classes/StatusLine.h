#pragma once

#include <QString>

// What the status line of the screen is made from: where the user is, on which channel, and who
// would hear him.
struct StatusFacts {
    enum class Link { Connecting, Connected, Lost };
    Link link = Link::Connecting;
    QString host;
    int port = 0;
    int retrySeconds = 0;     // while Lost: seconds until the next attempt
    QString channelFilter;    // the composed filter in force, "CHAT-en"
    bool countsKnown = false; // a STAT line has arrived on this connection
    int peers = 0;            // users who would hear a message now
    int users = 0;            // users on the server
};

// Two lines: the channel and the connection, then who would hear a message, with a hint when
// nobody would.
QString statusLineText(const StatusFacts& facts);
