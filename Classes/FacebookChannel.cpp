// The channel of the user's social-network friends: the login, the friend list the status tick
// reports to the chat server, and the wall post of the invitation.
#include "ChannelFilter.h"
#include "FBLoginDialog.h"
#include "Invitation.h"
#include "QuindleViewController.h"
#include "SegmentedControl.h"
#include "SocialLogin.h"
#include "WebView.h"

#include <QLineEdit>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFriends, "quindle.friends")

void QuindleViewController::channelFacebook(QObject*)
{
    textAnyChannel->clearFocus();
    textAnyChannel->setText(QStringLiteral("Facebook"));
    channel->setSelectedSegmentIndex(kTextChannelIndex);
    setTextChannelHighlighted(true);
    updateChannelFilter();
    userChangedSetting();
}

bool QuindleViewController::isOnFacebookChannel() const
{
    return ::isOnFacebookChannel(channelFilter);
}

bool QuindleViewController::isConnectedToFacebook() const
{
    return facebookID.has_value();
}

void QuindleViewController::connectToFacebook()
{
    connectingToFacebook = true;
    bFacebookSent = false;
    facebookID.reset();
    if (!fbSession) {
        fbSession = createSocialSession(
            socialEnvironment(m_options, m_defaults.get(), &m_network, nullptr), this);
    }
    // A stored login reports itself at once through sessionDidLogin.
    if (fbSession->resume())
        return;
    showFacebookLogin();
}

void QuindleViewController::sessionDidLogin(FBSession*, quint64 uid)
{
    qCDebug(lcFriends, "User with id %lld logged in.", static_cast<long long>(uid));
    facebookID = QString::number(static_cast<long long>(uid));
    getFacebookFriends();
    connectingToFacebook = false;
}

void QuindleViewController::getFacebookFriends()
{
    if (!fbSession)
        return;
    const QString query = QStringLiteral("select uid from user where uid == %1")
                              .arg(static_cast<long long>(fbSession->uid()));
    const std::shared_ptr<FBRequest> request = FBRequest::requestWithSession(fbSession.get(), this);
    m_friendsRequest = request;
    request->call(QStringLiteral("facebook.friends.get"), {{QStringLiteral("query"), query}});
}

void QuindleViewController::requestDidLoad(FBRequest* request, const FBResponseValue& result)
{
    // Only the answer of the current login's request counts.
    if (request != m_friendsRequest.lock().get())
        return;
    m_friendsRequest.reset();
    const FBResponseValue::List items = result.toList();
    QStringList ids;
    ids.reserve(items.size());
    for (const FBResponseValue& item : items) {
        const QString uid =
            item.isString() ? item.toString() : item.value(QStringLiteral("uid")).toString();
        // An entry without an id names nobody; it is not passed on as an empty friend.
        if (!uid.isEmpty())
            ids.append(uid);
    }
    facebookFriendIDs = ids;
}

void QuindleViewController::sessionDidNotLogin(FBSession*)
{
    facebookSessionEnded();
}

void QuindleViewController::sessionWillLogout(FBSession*, quint64)
{
    facebookSessionEnded();
}

void QuindleViewController::sessionDidLogout(FBSession*)
{
    facebookSessionEnded();
}

void QuindleViewController::facebookSessionEnded()
{
    resetFacebook();
    channel->setSelectedSegmentIndex(0);
    // Setting the selection reports nothing; the filter, the field's style, the stored settings
    // and the server follow it as they would a choice of the user.
    channelChanged(channel);
    userChangedSetting();
}

void QuindleViewController::resetFacebook()
{
    connectingToFacebook = false;
    facebookID.reset();
    if (const std::shared_ptr<FBRequest> request = m_friendsRequest.lock()) {
        request->setDelegate(nullptr);
        request->cancel();
    }
    m_friendsRequest.reset();
    if (fbSession) {
        fbSession->delegates().removeAll(this);
        // This may run inside one of the session's own callbacks: it goes once they return.
        // Until then it must not serve as the shared session of the next login.
        FBSession* old = fbSession.release();
        if (FBSession::session() == old)
            FBSession::setSession(nullptr);
        old->setParent(this);
        old->deleteLater();
    }
    facebookFriendIDs.reset();
}

void QuindleViewController::showFacebookLogin()
{
    if (!WebView::isEngineEnabled()) {
        // The login page needs the browser engine; without it the attempt ends as a failed one.
        qCWarning(lcFriends) << "cannot show the login page without the browser engine";
        fbSession->cancelLogin();
        return;
    }
    // The dialog belongs to the window it is shown over and deletes itself when it goes.
    auto* dialog = new FBLoginDialog(fbSession.get());
    m_facebookDialog = dialog;
    dialog->show();
}

void QuindleViewController::postFacebookWallMessage()
{
    if (!fbSession || !WebView::isEngineEnabled())
        return;
    auto* dialog = new FBStreamDialog(fbSession.get());
    dialog->setUserMessagePrompt(QStringLiteral("Message"));
    dialog->setAttachment(wallPostAttachment(serviceSite(SERVICE_URL)));
    m_facebookDialog = dialog;
    dialog->show();
}
