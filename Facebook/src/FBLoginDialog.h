#pragma once

#include "FBDialog.h"
#include "FBRequest.h"

#include <QTimer>

#include <memory>

// The social network's login page. When the page hands back a login token, the token is
// exchanged for a session (signed REST call, or the application's session proxy), which is
// stored in the session and reported to its delegates; then the dialog closes. A dialog that
// goes without a session tells the session's delegates that the login did not happen.
class FBLoginDialog : public FBDialog, public FBRequestDelegate {
    Q_OBJECT
public:
    // The login did not produce a usable session (kFBLoginDialogErrorDomain).
    enum ErrorCode { ErrorSessionExpired = 1 };

    explicit FBLoginDialog(FBSession* session = nullptr, QWidget* parent = nullptr);
    ~FBLoginDialog() override;

    // The running token-for-session request, if any.
    FBRequest* getSessionRequest() const { return _getSessionRequest.get(); }

protected:
    void load() override;
    void loadLoginPage();
    void dialogDidSucceed(const QUrl& url) override;
    void connectToGetSession(const QString& token);
    void dialogWillDisappear() override;

    void requestDidLoad(FBRequest* request, const FBResponseValue& result) override;
    void requestDidFailWithError(FBRequest* request, const FBError& error) override;

private:
    std::shared_ptr<FBRequest> _getSessionRequest;
};

inline const QString kFBLoginDialogErrorDomain = QStringLiteral("FBLoginDialog");
inline const QString kLoginURL = QStringLiteral("/login.php");
inline const QString kPermissionURL = QStringLiteral("/connect/prompt_permission.php");
inline const QString kStreamURL = QStringLiteral("/connect/prompt_feed.php");

// Asks the logged-in user for one extended permission. For "offline_access" the dialog goes on
// to the login page, so that a session made after the grant (one that does not expire)
// replaces the current one.
class FBPermissionDialog : public FBLoginDialog {
    Q_OBJECT
public:
    explicit FBPermissionDialog(FBSession* session = nullptr, QWidget* parent = nullptr);

    QString permission() const { return _permission.value_or(QString()); }
    void setPermission(const QString& permission) { _permission = permission; }
    bool isRedirectPending() const { return _redirectTimer.isActive(); }

    bool webViewShouldStartLoad(const QUrl& url, NavigationType type) override;

protected:
    void load() override;
    void dialogDidSucceed(const QUrl& url) override;

private:
    void redirectToLogin();
    void redirectToLoginDelayed();
    bool asksOfflineAccess() const;

    std::optional<QString> _permission;
    // Stops with the dialog: a redirect never runs on a dialog that is gone.
    QTimer _redirectTimer;
};

// The network's feed page, filled with an attachment, action links, a target and a prompt;
// the user writes a message and publishes it to the wall, or skips.
class FBStreamDialog : public FBDialog {
    Q_OBJECT
public:
    explicit FBStreamDialog(FBSession* session = nullptr, QWidget* parent = nullptr);

    QString attachment() const { return _attachment; }
    void setAttachment(const QString& value) { _attachment = value; }
    QString actionLinks() const { return _actionLinks; }
    void setActionLinks(const QString& value) { _actionLinks = value; }
    QString targetId() const { return _targetId; }
    void setTargetId(const QString& value) { _targetId = value; }
    QString userMessagePrompt() const { return _userMessagePrompt; }
    void setUserMessagePrompt(const QString& value) { _userMessagePrompt = value; }

protected:
    void load() override;

private:
    QString _attachment = QStringLiteral("");
    QString _actionLinks = QStringLiteral("");
    QString _targetId = QStringLiteral("");
    QString _userMessagePrompt = QStringLiteral("");
};

// The parameter tables of the three pages, in their order, ending at the first absent value.
FBDialogParams FBLoginPageParams(const FBSession* session);
FBDialogParams FBPermissionPageParams(const FBSession* session,
                                      const std::optional<QString>& permission);
FBDialogParams FBStreamFormParams(const FBSession* session, const QString& attachment,
                                  const QString& actionLinks, const QString& targetId,
                                  const QString& userMessagePrompt);
