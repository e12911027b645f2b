// The channel of the user's social-network friends.
#include "ChannelFilter.h"
#include "QuindleViewController.h"

void QuindleViewController::channelFacebook(QObject*) {}

bool QuindleViewController::isOnFacebookChannel() const
{
    return ::isOnFacebookChannel(channelFilter);
}

bool QuindleViewController::isConnectedToFacebook() const
{
    return facebookID.has_value();
}

void QuindleViewController::postFacebookWallMessage() {}
