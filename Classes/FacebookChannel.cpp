// The channel of the user's social-network friends.
#include "QuindleViewController.h"

void QuindleViewController::channelFacebook(QObject*) {}
