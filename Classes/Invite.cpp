// Inviting others to the user's channel: by e-mail, or by a wall post on the friends channel.
#include "AlertView.h"
#include "ChannelFilter.h"
#include "Invitation.h"
#include "MailComposer.h"
#include "QuindleViewController.h"
#include "WebView.h"

void QuindleViewController::invite(QObject*)
{
    // The wall post needs the session and the browser engine; without them the e-mail is
    // the invitation that can still be made.
    if (isOnFacebookChannel() && bFacebookSent && fbSession && WebView::isEngineEnabled()) {
        postFacebookWallMessage();
        return;
    }
    if (!MailComposer::canSendMail()) {
        AlertView::show(QStringLiteral("Invite"),
                        QStringLiteral("Unable to send invite since it is not possible to send "
                                       "mail."),
                        this, &m_alerts);
        return;
    }
    // The composer owns itself from here on: it goes when it is dismissed.
    auto* composer = new MailComposer(this);
    composer->setMailComposeDelegate(this);
    composer->setSubject(kInviteSubject);
    composer->setMessageBody(inviteBody(channelFilter, serviceSite(SERVICE_URL).download), false);
    composer->present();
}

void QuindleViewController::mailComposeControllerDidFinishWithResult(MailComposer* composer,
                                                                     int result, const QString&)
{
    if (result < MailComposeResultCancelled || result > MailComposeResultFailed)
        AlertView::show(QStringLiteral("Email"),
                        QStringLiteral("Sending Failed - Unknown Error :-("), this, &m_alerts);
    composer->dismiss();
}
