#pragma once

#include <QSet>
#include <QString>

// Who a client is on the social network and whom he lists as friends, as his FBID and FBFR lines
// said for his current login.
struct SocialIdentity {
    // A login reports at most this many friends; further FBFR lines are ignored.
    static constexpr int kMaxFriends = 5000;

    QString id; // empty until an FBID line
    QSet<QString> friends;

    // An FBID line: a new login, whose friends follow.
    void login(const QString& facebookId);
    // An FBFR line; false when it was not kept (no login yet, empty, or the list is full).
    bool addFriend(const QString& friendId);
};

// A channel filter that is only for friends: its upper-case form begins with "FACEBOOK".
bool isFriendsChannel(const QString& channelFilter);

// Two users are friends when either lists the other.
bool areFriends(const SocialIdentity& a, const SocialIdentity& b);

// The friends rule on top of the channel and range rule: on a friends channel a listener hears a
// sender only when they are friends; on any other channel the rule lets everyone through.
bool mayHear(const QString& senderChannelFilter, const SocialIdentity& sender,
             const SocialIdentity& listener);
