#pragma once

#include "FBConnectGlobal.h"
#include "FBDialogRequest.h"
#include "FBSession.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class FBActivityIndicator;
class FBDialog;
class QLabel;
class QPushButton;
class QVariantAnimation;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// How a dialog ended, and whether a tapped link may leave for the system browser. All optional.
class FBDialogDelegate {
public:
    virtual ~FBDialogDelegate() = default;
    // False keeps the link from opening outside the application.
    virtual bool dialogShouldOpenURLInExternalBrowser(FBDialog* dialog, const QUrl& url)
    {
        Q_UNUSED(dialog)
        Q_UNUSED(url)
        return true;
    }
    virtual void dialogDidFailWithError(FBDialog* dialog, const FBError& error)
    {
        Q_UNUSED(dialog)
        Q_UNUSED(error)
    }
    virtual void dialogDidCancel(FBDialog* dialog) { Q_UNUSED(dialog) }
    virtual void dialogDidSucceed(FBDialog* dialog) { Q_UNUSED(dialog) }
};

inline const QString kDefaultTitle = QStringLiteral("Connect to Facebook");
inline const QColor kBorderGray = QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.8f);
inline const QColor kFacebookBlue = QColor::fromRgbF(0.42578125f, 0.515625f, 0.703125f, 1.0f);
inline const QColor kBorderBlue = QColor::fromRgbF(0.23f, 0.35f, 0.6f, 1.0f);
inline const QColor kBorderBlack = QColor::fromRgbF(0.3f, 0.3f, 0.3f, 1.0f);
inline const QColor kCloseTitleColor = QColor(167, 184, 216);
inline constexpr int kTransitionDurationMs = 300;
inline const QString kFBConnectScheme = QStringLiteral("fbconnect");
inline const QString kIconImage = QStringLiteral(":/FBConnect.bundle/images/fbicon.png");
inline const QString kCloseImage = QStringLiteral(":/FBConnect.bundle/images/close.png");

// The artwork of the dialogs and the login button, compiled into the library.
void FBConnectBundleInit();

// The framed pop-up that shows one of the social network's pages: a rounded grey frame, a blue
// title bar with the network's icon, the page's title and a close button, and the page below.
// A navigation to the "fbconnect" scheme ends it; a tapped link to another page goes to the
// system browser. It sits as a frameless child over the application's window, or as a
// frameless window of its own when there is no window big enough to hold it. Once shown it
// belongs to that window and deletes itself after it has gone. Main thread only.
class FBDialog : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale WRITE setScale)
    Q_PROPERTY(double fade READ fade WRITE setFade)
public:
    enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, Redirect, Other };

    // The smallest window the dialog is placed in; smaller ones get a window of their own.
    static constexpr int kMinimumHostWidth = 300;
    static constexpr int kMinimumHostHeight = 300;

    // Must run before the application object exists: without it the engine never asks about
    // "fbconnect" URLs.
    static void registerUrlScheme();

    explicit FBDialog(FBSession* session = nullptr, QWidget* parent = nullptr);
    ~FBDialog() override;

    FBDialogDelegate* delegate() const { return _delegate; }
    void setDelegate(FBDialogDelegate* delegate) { _delegate = delegate; }
    FBSession* session() const { return _session; }
    void setSession(FBSession* session) { _session = session; }
    QString title() const;
    void setTitle(const QString& title);

    // Loads the page, lays the dialog out and puts it on screen with its bounce.
    void show();
    void loadURL(const QString& base, const QString& method, const FBDialogParams& get,
                 const FBDialogParams& post);

    void dismissWithSuccess(bool success, bool animated);
    void dismissWithError(const FBError& error, bool animated);
    // The close button.
    void cancel();
    void dismiss(bool animated);

    // The navigation rule; subclasses add their own before it.
    virtual bool webViewShouldStartLoad(const QUrl& url, NavigationType type);

    // Nothing until the dialog loads its first page.
    QWebEngineView* webView() const { return _webView; }
    QPushButton* closeButton() const { return _closeButton; }
    QUrl loadingURL() const { return _loadingURL; }
    int orientation() const { return _orientation; }
    bool isShowingKeyboard() const { return _showingKeyboard; }
    bool isLoadingIndicatorShown() const;
    bool isAnimating() const;
    // The frame of the title bar and of the web area, as drawn.
    QRectF titleBarRect() const;
    QRectF webAreaRect() const;

    double scale() const { return m_scale; }
    void setScale(double scale);
    double fade() const { return m_fade; }
    void setFade(double fade);

protected:
    // Hooks for subclasses.
    virtual void load() {}
    virtual void dialogWillAppear() {}
    virtual void dialogWillDisappear() {}
    // A navigation to the "fbconnect" scheme other than cancel.
    virtual void dialogDidSucceed(const QUrl& url);
    // Evaluates script in the page; nothing when no page is there.
    void runJavaScript(const QString& script);
    FBDialogDelegate* _delegate = nullptr;

    void paintEvent(QPaintEvent* event) override;

private:
    friend class FBDialogPage;

    void sizeToFitOrientation(bool transform);
    QRectF applicationFrame() const;
    void layoutSubviews();
    void ensureWebView();
    void updateWebOrientation();
    void bounce1AnimationStopped();
    void bounce2AnimationStopped();
    void bounceFinished();
    void addObservers();
    void removeObservers();
    void postDismissCleanup();
    void deviceOrientationDidChange();
    void keyboardWillShow();
    void keyboardWillHide();
    void webViewDidFinishLoad();
    void webViewDidFailLoad(const QWebEngineLoadingInfo& info);
    void handleNavigation(const QUrl& url, NavigationType type);
    int currentOrientation() const;
    QWidget* hostWindow() const;
    void animateScale(double to, int durationMs, void (FBDialog::*then)());

    static void drawRect(class QPainter& painter, const QRectF& rect, const QColor& fill,
                         double radius);
    static void strokeLines(class QPainter& painter, const QRectF& rect, const QColor& stroke);
    static void addRoundedRectToPath(class QPainterPath& path, const QRectF& rect, double radius);

    QPointer<FBSession> _session;
    QUrl _loadingURL;
    QWebEngineView* _webView = nullptr;
    FBActivityIndicator* _spinner = nullptr;
    QLabel* _iconView = nullptr;
    QLabel* _titleLabel = nullptr;
    QPushButton* _closeButton = nullptr;
    int _orientation = 0;
    bool _showingKeyboard = false;

    QWidget* m_content = nullptr; // every part of the dialog; hidden while a snapshot animates
    QPixmap m_snapshot;
    double m_scale = 1.0;
    double m_fade = 1.0;
    QPointer<QVariantAnimation> m_animation;
    bool m_dismissing = false;
    bool m_observing = false;
    QList<QMetaObject::Connection> m_observers;
};
