/*
 * Records a client's social-network id and friend list for each login and applies the friends-only
 * rule: on a channel whose filter starts with FACEBOOK, in any letter case, sender and listener
 * must be friends, listed by either side.
 */
#include "Friendships.h"

#include <QLatin1String>

void SocialIdentity::login(const QString& facebookId)
{
    id = facebookId.trimmed();
    // Each login starts its friend list afresh.
    friends.clear();
}

bool SocialIdentity::addFriend(const QString& friendId)
{
    const QString trimmed = friendId.trimmed();
    if (id.isEmpty() || trimmed.isEmpty() || friends.size() >= kMaxFriends)
        return false;
    friends.insert(trimmed);
    return true;
}

bool isFriendsChannel(const QString& channelFilter)
{
    return channelFilter.startsWith(QLatin1String("FACEBOOK"), Qt::CaseInsensitive);
}

bool areFriends(const SocialIdentity& a, const SocialIdentity& b)
{
    if (a.id.isEmpty() || b.id.isEmpty())
        return false;
    return a.friends.contains(b.id) || b.friends.contains(a.id);
}

bool mayHear(const QString& senderChannelFilter, const SocialIdentity& sender,
             const SocialIdentity& listener)
{
    return !isFriendsChannel(senderChannelFilter) || areFriends(sender, listener);
}
