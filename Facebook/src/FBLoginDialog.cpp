/*
 * Login, permission and feed dialogs built on FBDialog. Each builds its page address from the
 * session's hosts and a parameter table cut at the first absent value, then loads it. The login
 * dialog waits for a success URL carrying auth_token. It trades the token for a session through
 * one FBRequest that it owns and is delegate of, starts the session with the reply and closes with
 * success or an error. The permission dialog takes that path only for offline_access, reloading
 * the login page after the grant. The feed dialog only loads its form.
 */
#include "FBLoginDialog.h"

#include "FBSession.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDialog)

namespace {
std::optional<QString> apiKeyOf(const FBSession* session)
{
    return session ? std::optional(session->apiKey()) : std::nullopt;
}
std::optional<QString> sessionKeyOf(const FBSession* session)
{
    return session ? session->sessionKey() : std::nullopt;
}
// With no session, the default hosts give the page's address.
QString pageUrl(const FBSession* session, const QString& path)
{
    const FBHosts hosts = session ? session->hosts() : FBHosts();
    return hosts.webUrl(path).toString(QUrl::FullyEncoded);
}
} // namespace

// Without a session the API key is absent, so the table is only fbconnect and connect_display, and
// next is cut too.
FBDialogParams FBLoginPageParams(const FBSession* session)
{
    return FBParamsUntilAbsent({{QStringLiteral("fbconnect"), QStringLiteral("1")},
                                {QStringLiteral("connect_display"), QStringLiteral("touch")},
                                {QStringLiteral("api_key"), apiKeyOf(session)},
                                {QStringLiteral("next"), QStringLiteral("fbconnect://success")}});
}

// A missing session key leaves just display and api_key. An unset permission cuts next and cancel
// as well.
FBDialogParams FBPermissionPageParams(const FBSession* session,
                                      const std::optional<QString>& permission)
{
    return FBParamsUntilAbsent({{QStringLiteral("display"), QStringLiteral("touch")},
                                {QStringLiteral("api_key"), apiKeyOf(session)},
                                {QStringLiteral("session_key"), sessionKeyOf(session)},
                                {QStringLiteral("ext_perm"), permission},
                                {QStringLiteral("next"), QStringLiteral("fbconnect:success")},
                                {QStringLiteral("cancel"), QStringLiteral("fbconnect:cancel")}});
}

// The four strings are never absent (empty at most), so only a missing API key or session key
// shortens this table.
FBDialogParams FBStreamFormParams(const FBSession* session, const QString& attachment,
                                  const QString& actionLinks, const QString& targetId,
                                  const QString& userMessagePrompt)
{
    return FBParamsUntilAbsent({{QStringLiteral("api_key"), apiKeyOf(session)},
                                {QStringLiteral("session_key"), sessionKeyOf(session)},
                                {QStringLiteral("preview"), QStringLiteral("1")},
                                {QStringLiteral("callback"), QStringLiteral("fbconnect:success")},
                                {QStringLiteral("cancel"), QStringLiteral("fbconnect:cancel")},
                                {QStringLiteral("attachment"), attachment},
                                {QStringLiteral("action_links"), actionLinks},
                                {QStringLiteral("target_id"), targetId},
                                {QStringLiteral("user_message_prompt"), userMessagePrompt}});
}

FBLoginDialog::FBLoginDialog(FBSession* session, QWidget* parent)
    : FBDialog(session, parent)
{}

FBLoginDialog::~FBLoginDialog()
{
    // The delegate is cleared before cancel, so the request's cancellation callback does not reach
    // a dialog being destroyed.
    if (_getSessionRequest) {
        _getSessionRequest->setDelegate(nullptr);
        _getSessionRequest->cancel();
    }
}

void FBLoginDialog::load()
{
    loadLoginPage();
}

void FBLoginDialog::loadLoginPage()
{
    loadURL(pageUrl(session(), kLoginURL), QStringLiteral("GET"), FBLoginPageParams(session()), {});
}

void FBLoginDialog::dialogDidSucceed(const QUrl& url)
{
    const std::optional<QString> token = FBAuthTokenFromURL(url);
    if (!token)
        return; // not a login: the dialog stays as it is
    connectToGetSession(*token);
}

void FBLoginDialog::connectToGetSession(const QString& token)
{
    FBSession* s = session();
    if (!s)
        return;
    // A previous exchange still running is detached and cancelled, so only the newest token's
    // reply is handled.
    if (_getSessionRequest) {
        _getSessionRequest->setDelegate(nullptr);
        _getSessionRequest->cancel();
    }
    _getSessionRequest = FBRequest::requestWithSession(s, this);
    FBRequest::Params params{{QStringLiteral("auth_token"), token}};
    // Without an application secret the server is asked to generate a session secret, which is
    // read back as "secret" below.
    if (!s->apiSecret())
        params.insert(QStringLiteral("generate_session_secret"), QStringLiteral("1"));
    // A session proxy receives the token in a plain post instead of the signed getSession call.
    if (s->getSessionProxy())
        _getSessionRequest->post(*s->getSessionProxy(), params);
    else
        _getSessionRequest->call(QStringLiteral("facebook.auth.getSession"), params);
}

void FBLoginDialog::requestDidLoad(FBRequest*, const FBResponseValue& result)
{
    // Clearing the member ends the exchange; done keeps the request alive until this method
    // returns.
    const std::shared_ptr<FBRequest> done = std::exchange(_getSessionRequest, nullptr);
    FBSession* s = session();
    if (!s)
        return;
    // A missing or non-numeric uid reads as 0.
    const quint64 uid = result.value(QStringLiteral("uid")).toString().trimmed().toULongLong();
    const QString sessionKey = result.value(QStringLiteral("session_key")).toString();
    const FBResponseValue secretValue = result.value(QStringLiteral("secret"));
    const std::optional<QString> secret =
        secretValue.isString() ? std::optional(secretValue.toString()) : std::nullopt;
    // Whole seconds: read as a 64-bit number, an expiry is not rounded to minutes.
    const qint64 expires =
        result.value(QStringLiteral("expires")).toString().trimmed().toLongLong();
    // An expires of 0 (or unreadable) becomes an invalid QDateTime, meaning no expiry. Any other
    // number is passed to FBDateFromTime.
    const QDateTime expiry = expires != 0 ? FBDateFromTime(double(expires)) : QDateTime();
    // begin stores the reply in the session; the result of resume then chooses between the error
    // path and success.
    s->begin(uid, sessionKey, secret, expiry);
    if (!s->resume()) {
        // A session that is over already (or cannot be kept): not a login. The delegates hear
        // of it as of any failed login when the dialog goes.
        s->forgetLogin();
        FBError error;
        error.domain = kFBLoginDialogErrorDomain;
        error.code = ErrorSessionExpired;
        error.userInfo.insert(
            kFBErrorLocalizedDescriptionKey,
            FBResponseValue::fromString(QStringLiteral("The new session has expired already.")));
        dismissWithError(error, true);
        return;
    }
    dismissWithSuccess(true, true);
}

void FBLoginDialog::requestDidFailWithError(FBRequest*, const FBError& error)
{
    const std::shared_ptr<FBRequest> done = std::exchange(_getSessionRequest, nullptr);
    dismissWithError(error, true);
}

void FBLoginDialog::dialogWillDisappear()
{
    runJavaScript(QStringLiteral("email.blur();"));
    // An exchange still running is cancelled, and a session still unconnected is told the login
    // was abandoned.
    if (_getSessionRequest)
        _getSessionRequest->cancel();
    if (session() && !session()->isConnected())
        session()->cancelLogin();
}

FBPermissionDialog::FBPermissionDialog(FBSession* session, QWidget* parent)
    : FBLoginDialog(session, parent)
{
    // A single 10 ms shot, so the redirect runs after the current navigation decision has
    // returned.
    _redirectTimer.setSingleShot(true);
    _redirectTimer.setInterval(10);
    connect(&_redirectTimer, &QTimer::timeout, this, &FBPermissionDialog::redirectToLoginDelayed);
}

void FBPermissionDialog::load()
{
    loadURL(pageUrl(session(), kPermissionURL), QStringLiteral("GET"),
            FBPermissionPageParams(session(), _permission), {});
}

bool FBPermissionDialog::asksOfflineAccess() const
{
    return _permission == QStringLiteral("offline_access");
}

bool FBPermissionDialog::webViewShouldStartLoad(const QUrl& url, NavigationType type)
{
    // Only for offline_access: a URL in the connect scheme whose text after the colon is exactly
    // success, as in the page's next of fbconnect:success, is refused. The login page is then
    // loaded shortly after.
    if (asksOfflineAccess() && url.scheme() == kFBConnectScheme &&
        url.toString(QUrl::FullyEncoded).mid(kFBConnectScheme.size() + 1) ==
            QLatin1String("success")) {
        redirectToLogin();
        return false;
    }
    return FBLoginDialog::webViewShouldStartLoad(url, type);
}

void FBPermissionDialog::dialogDidSucceed(const QUrl& url)
{
    // Other permissions bring no token, so success just closes the dialog.
    if (asksOfflineAccess())
        FBLoginDialog::dialogDidSucceed(url);
    else
        dismissWithSuccess(true, true);
}

void FBPermissionDialog::redirectToLogin()
{
    _redirectTimer.start();
}

void FBPermissionDialog::redirectToLoginDelayed()
{
    loadLoginPage();
}

FBStreamDialog::FBStreamDialog(FBSession* session, QWidget* parent)
    : FBDialog(session, parent)
{}

void FBStreamDialog::load()
{
    // The filled table goes in the form. The third argument, which carries the whole table for the
    // GET pages, holds only display=touch here.
    loadURL(
        pageUrl(session(), kStreamURL), QStringLiteral("POST"),
        {{QStringLiteral("display"), QStringLiteral("touch")}},
        FBStreamFormParams(session(), _attachment, _actionLinks, _targetId, _userMessagePrompt));
}
