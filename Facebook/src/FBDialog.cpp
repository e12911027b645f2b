/*
 * Implements the framed web dialog: it builds the frame's widgets, creates the web view when first
 * needed, loads a page, answers the engine's navigation questions and animates showing and
 * dismissing. show() makes the web view, runs the subclass load hook, picks a parent, fits the
 * geometry, lays out the parts and plays a three-stage scale bounce over a grabbed picture. The
 * page forwards main-frame navigations to webViewShouldStartLoad, which ends the dialog on the
 * "fbconnect" scheme and sends tapped links elsewhere. Every ending goes through dismiss(), which
 * m_dismissing guards so the delegate hears one outcome; after the fade, postDismissCleanup()
 * deletes the dialog later.
 */
#include "FBDialog.h"

#include "FBActivityIndicator.h"
#include "FBDialogGeometry.h"
#include "FBRequest.h"
#include "FBSession.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHostAddress>
#include <QInputMethod>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>

// The only log written here is a page failure in webViewDidFailLoad.
Q_LOGGING_CATEGORY(lcDialog, "social.dialog")

void FBConnectBundleInit()
{
    // The artwork lives in a static library; its resources must be named to be linked in.
    static const bool done = [] {
        // The initializer of the function-local static runs on the first call only, so later calls
        // do nothing.
        Q_INIT_RESOURCE(FBConnect);
        return true;
    }();
    Q_UNUSED(done)
}

namespace {
// The engine hands "fbconnect" URLs to the page's navigation check only when the scheme has a
// handler. Nothing is ever loaded from it: a navigation there is always refused first.
class FBConnectSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    // Any request that reaches the handler is failed, so no "fbconnect" URL ever produces content.
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }
};

// Each dialog asks for the profile, but the handler is installed only once. It is parented to the
// profile, so it lives as long as the profile.
QWebEngineProfile* dialogProfile()
{
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    const QByteArray scheme = kFBConnectScheme.toLatin1();
    if (!profile->urlSchemeHandler(scheme))
        profile->installUrlSchemeHandler(scheme, new FBConnectSchemeHandler(profile));
    return profile;
}

// Chromium's code for a load that was stopped, as after a refused navigation.
constexpr int kAbortedLoad = -3;
} // namespace

// Routes the engine's navigation questions to the dialog.
class FBDialogPage : public QWebEnginePage {
public:
    // The dialog is held through a QPointer, so once it is destroyed the page stops asking it and
    // lets every navigation through.
    FBDialogPage(QWebEngineProfile* profile, FBDialog* dialog, QObject* parent)
        : QWebEnginePage(profile, parent)
        , m_dialog(dialog)
    {}

protected:
    // Sub-frame navigations are always allowed. Main-frame ones are mapped to the dialog's enum,
    // and any type not listed, such as a typed URL, becomes Other.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame || !m_dialog)
            return true;
        FBDialog::NavigationType kind = FBDialog::NavigationType::Other;
        switch (type) {
        case NavigationTypeLinkClicked:
            kind = FBDialog::NavigationType::LinkClicked;
            break;
        case NavigationTypeFormSubmitted:
            kind = FBDialog::NavigationType::FormSubmitted;
            break;
        case NavigationTypeBackForward:
            kind = FBDialog::NavigationType::BackForward;
            break;
        case NavigationTypeReload:
            kind = FBDialog::NavigationType::Reload;
            break;
        case NavigationTypeRedirect:
            kind = FBDialog::NavigationType::Redirect;
            break;
        default:
            break;
        }
        // A false answer cancels the load; the engine then reports an aborted load, which
        // webViewDidFailLoad ignores.
        return m_dialog->webViewShouldStartLoad(url, kind);
    }

private:
    QPointer<FBDialog> m_dialog;
};

// Repeated calls are harmless: both a local flag and the engine's own registry of scheme names are
// checked before registering.
void FBDialog::registerUrlScheme()
{
    static bool registered = false;
    if (registered || QWebEngineUrlScheme::schemeByName(kFBConnectScheme.toLatin1()).name() ==
                          kFBConnectScheme.toLatin1()) {
        registered = true;
        return;
    }
    QWebEngineUrlScheme scheme(kFBConnectScheme.toLatin1());
    // "fbconnect:cancel" and "fbconnect://success?auth_token=..." are both written.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
    registered = true;
}

// A null session falls back to the shared one. The dialog stays hidden until show(), and the
// translucent attributes let the rounded corners and the fading picture show what lies beneath.
FBDialog::FBDialog(FBSession* session, QWidget* parent)
    : QWidget(parent)
    , _session(session ? session : FBSession::session())
{
    FBConnectBundleInit();
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();

    // Every visible part is a child of m_content, so a single hide() removes them all while the
    // picture animates.
    m_content = new QWidget(this);
    _iconView = new QLabel(m_content);
    _iconView->setPixmap(QPixmap(kIconImage));

    _closeButton = new QPushButton(m_content);
    _closeButton->setObjectName(QStringLiteral("closeButton"));
    _closeButton->setFlat(true);
    _closeButton->setCursor(Qt::PointingHandCursor);
    const QPixmap closeImage(kCloseImage);
    _closeButton->setIcon(QIcon(closeImage));
    _closeButton->setIconSize(closeImage.size());
    _closeButton->setAccessibleName(QStringLiteral("Close"));
    // The button's text takes kCloseTitleColor; when pressed it turns white on a faint white
    // rounded patch.
    _closeButton->setStyleSheet(
        QStringLiteral("QPushButton{border:none;background:transparent;color:rgb(%1,%2,%3);"
                       "font-weight:bold;font-size:12px}"
                       "QPushButton:pressed{color:white;background:rgba(255,255,255,60);"
                       "border-radius:4px}")
            .arg(kCloseTitleColor.red())
            .arg(kCloseTitleColor.green())
            .arg(kCloseTitleColor.blue()));
    connect(_closeButton, &QPushButton::clicked, this, &FBDialog::cancel);

    _titleLabel = new QLabel(kDefaultTitle, m_content);
    _titleLabel->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = _titleLabel->font();
    titleFont.setBold(true);
    // The title is 18 px on the tablet idiom and 14 px otherwise.
    titleFont.setPixelSize(FBIsDeviceIPad() ? 18 : 14);
    _titleLabel->setFont(titleFont);
    QPalette palette = _titleLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    _titleLabel->setPalette(palette);

    _spinner = new FBActivityIndicator(m_content);
}

void FBDialog::ensureWebView()
{
    // Made when first needed: the browser engine starts with the first web view.
    if (_webView)
        return;
    _webView = new QWebEngineView(m_content);
    // The page is parented to the view, so deleting the view deletes the page too.
    _webView->setPage(new FBDialogPage(dialogProfile(), this, _webView));
    connect(_webView->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                // Only succeeded and failed loads are acted on; the started and stopped states are
                // ignored.
                if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                    webViewDidFinishLoad();
                else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                    webViewDidFailLoad(info);
            });
    // A later child stacks above earlier ones, so the spinner must be raised over the new view.
    _spinner->raise();
}

FBDialog::~FBDialog()
{
    removeObservers();
    // The page must not ask a dialog that is half destroyed: it goes first.
    if (_webView) {
        // This cuts the loading lambda, which would otherwise reach into members of a dialog that
        // is partly destroyed.
        _webView->page()->disconnect(this);
        // The pointer is nulled as the view goes, so runJavaScript sees no view.
        delete std::exchange(_webView, nullptr);
    }
}

QString FBDialog::title() const
{
    return _titleLabel->text();
}

void FBDialog::setTitle(const QString& title)
{
    _titleLabel->setText(title);
}

bool FBDialog::isLoadingIndicatorShown() const
{
    return _spinner->isAnimating();
}

// A picture is held from show() until the bounce settles, and again during the dismiss fade.
bool FBDialog::isAnimating() const
{
    return !m_snapshot.isNull();
}

// The active window wins unless it is this dialog. Otherwise the first visible top-level widget
// that is not a dialog is used. With neither, there is no host.
QWidget* FBDialog::hostWindow() const
{
    if (QWidget* active = QApplication::activeWindow(); active && active != this)
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != this && widget->isVisible() && !qobject_cast<FBDialog*>(widget))
            return widget;
    }
    return nullptr;
}

// As a child, the frame is the parent's whole rect in the parent's coordinates.
QRectF FBDialog::applicationFrame() const
{
    if (parentWidget())
        return QRectF(parentWidget()->rect());
    // A window of its own: a phone-sized frame over the host window or the screen's middle.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, a bare 360×560 area at the origin is used.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 360, 560);
    // Small screens shrink the frame: a 320×480 screen gives a 320×480 frame.
    QRectF frame(0, 0, std::min(360, available.width()), std::min(560, available.height()));
    QWidget* host = hostWindow();
    // Example: on a 1920×1040 screen with a host centred at (100, 500), the frame's left comes out
    // as -80 and is clamped to 0.
    frame.moveCenter(host ? QPointF(host->geometry().center()) : QPointF(available.center()));
    // Over a host near the screen's edge the frame would reach past it and hide the title bar.
    frame.moveLeft(
        std::clamp(frame.left(), qreal(available.left()),
                   std::max(qreal(available.left()), available.right() + 1 - frame.width())));
    // The std::max keeps the clamp's upper bound from falling below its lower bound, which
    // std::clamp requires.
    frame.moveTop(
        std::clamp(frame.top(), qreal(available.top()),
                   std::max(qreal(available.top()), available.bottom() + 1 - frame.height())));
    return frame;
}

int FBDialog::currentOrientation() const
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen, portrait is assumed.
    if (!screen)
        return FBOrientationPortrait;
    return FBInterfaceOrientationFromScreen(screen->nativeOrientation(), screen->orientation());
}

void FBDialog::sizeToFitOrientation(bool transform)
{
    // The window system turns the application's coordinates with the screen, so no rotation is
    // applied to the dialog: the frame is fitted in the turned coordinates, which the fitting
    // rule expects in the upright ones.
    Q_UNUSED(transform)
    const QRectF frame = applicationFrame();
    const int orientation = currentOrientation();
    // In landscape, a 560×360 frame reaches the fitting rule as 360×560.
    const QRectF upright = FBIsLandscape(orientation) ? frame.transposed() : frame;
    // Only the size of the fit is used; the position is worked out below from the untransposed
    // frame.
    const FBDialogFit fit = FBSizeToFitOrientation(upright, orientation, FBIsDeviceIPad());
    _orientation = orientation;
    QRectF placed(QPointF(0, 0), fit.frame.size());
    // Half sizes are rounded up: a frame at x 0 that is 361 wide puts the centre at 181.
    placed.moveCenter(QPointF(frame.x() + std::ceil(frame.width() / 2),
                              frame.y() + std::ceil(frame.height() / 2)));
    // These are parent coordinates as a child, and screen coordinates as a window of its own.
    setGeometry(placed.toRect());
    m_content->setGeometry(rect());
}

void FBDialog::layoutSubviews()
{
    const QSize icon = _iconView->pixmap().size();
    const double titleHeight = _titleLabel->sizeHint().height();
    // All the part rectangles come from FBLayoutDialog, given the dialog's size, the icon's size
    // and the title's height.
    const FBDialogLayout layout = FBLayoutDialog(QSizeF(size()), QSizeF(icon), titleHeight);
    _titleLabel->setGeometry(layout.title.toRect());
    _iconView->setGeometry(layout.icon.toRect());
    _closeButton->setGeometry(layout.closeButton.toRect());
    QRectF web = layout.webView;
    // While the keyboard is flagged, the web area is adjusted by the FBKeyboardInsets margins,
    // which are worked out from the title height plus 8.
    if (_showingKeyboard)
        web = web.marginsAdded(FBKeyboardInsets(_orientation, titleHeight + 8, FBIsDeviceIPad()));
    // The view is made here too, so a layout before the first show still has a view to place.
    ensureWebView();
    _webView->setGeometry(web.toRect());
    const QSize spinner = _spinner->sizeHint();
    QRect spinnerFrame(QPoint(0, 0), spinner);
    // The spinner is centred on the web area, not on the whole dialog.
    spinnerFrame.moveCenter(web.toRect().center());
    _spinner->setGeometry(spinnerFrame);
    _spinner->raise();
}

void FBDialog::show()
{
    // The view must exist before the load hook, which may call loadURL.
    ensureWebView();
    load();
    QWidget* host = hostWindow();
    // A host of at least 300×300 takes the dialog as a child; anything smaller, or no host, gives
    // the dialog a frameless window of its own.
    if (host && host->width() >= kMinimumHostWidth && host->height() >= kMinimumHostHeight) {
        setParent(host);
    } else {
        setParent(nullptr);
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    }
    // The fit comes after the parent is chosen, because applicationFrame depends on
    // parentWidget().
    sizeToFitOrientation(false);
    layoutSubviews();
    _spinner->startAnimating();

    // The bounce scales a picture of the dialog; the parts appear once it has settled.
    _webView->hide();
    // The picture is taken with the web view hidden, so its web area is blank.
    m_snapshot = grab();
    _webView->show();
    // With the content hidden, paintEvent draws the scaled picture instead of the frame.
    m_content->hide();
    // The bounce starts almost from nothing.
    m_scale = 0.001;
    QWidget::show();
    raise();
    dialogWillAppear();
    // At 300 ms the stages run 1.1 over 200 ms, then 0.9 over 150 ms, then 1.0 over 150 ms: 500 ms
    // in all.
    animateScale(1.1, kTransitionDurationMs * 2 / 3, &FBDialog::bounce1AnimationStopped);
    addObservers();
}

// Each step of the "scale" property goes through setScale, which repaints. DeleteWhenStopped frees
// the animation, and m_animation, a QPointer, then reads null.
void FBDialog::animateScale(double to, int durationMs, void (FBDialog::*then)())
{
    auto* animation = new QPropertyAnimation(this, "scale", this);
    animation->setStartValue(m_scale);
    animation->setEndValue(to);
    animation->setDuration(durationMs);
    connect(animation, &QPropertyAnimation::finished, this, then);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FBDialog::bounce1AnimationStopped()
{
    animateScale(0.9, kTransitionDurationMs / 2, &FBDialog::bounce2AnimationStopped);
}

void FBDialog::bounce2AnimationStopped()
{
    animateScale(1.0, kTransitionDurationMs / 2, &FBDialog::bounceFinished);
}

// Dropping the picture and showing the content switches paintEvent back to drawing the frame.
void FBDialog::bounceFinished()
{
    m_snapshot = QPixmap();
    m_content->show();
    update();
}

void FBDialog::setScale(double scale)
{
    m_scale = scale;
    update();
}

void FBDialog::setFade(double fade)
{
    m_fade = fade;
    update();
}

// The guard stops double connections. The orientation link binds to the screen the dialog is on at
// this moment.
void FBDialog::addObservers()
{
    if (m_observing)
        return;
    m_observing = true;
    if (QScreen* screen = this->screen())
        m_observers << connect(screen, &QScreen::orientationChanged, this,
                               &FBDialog::deviceOrientationDidChange);
    if (QInputMethod* input = QGuiApplication::inputMethod())
        m_observers << connect(input, &QInputMethod::visibleChanged, this, [this] {
            if (QGuiApplication::inputMethod()->isVisible())
                keyboardWillShow();
            else
                keyboardWillHide();
        });
}

void FBDialog::removeObservers()
{
    // The list is emptied before disconnecting, and the flag is reset, so addObservers can connect
    // again later.
    for (const QMetaObject::Connection& c : std::exchange(m_observers, {}))
        disconnect(c);
    m_observing = false;
}

void FBDialog::deviceOrientationDidChange()
{
    // A turn is ignored while the keyboard is up or when FBShouldRotateToOrientation refuses it.
    // Otherwise the page is told first, then the dialog is refitted and laid out.
    const int orientation = currentOrientation();
    if (_showingKeyboard || !FBShouldRotateToOrientation(orientation, _orientation))
        return;
    _orientation = orientation;
    updateWebOrientation();
    sizeToFitOrientation(true);
    layoutSubviews();
}

void FBDialog::keyboardWillShow()
{
    // On the tablet idiom the keyboard never changes the layout.
    if (FBIsDeviceIPad())
        return;
    // The flag is set in either orientation, but only landscape re-lays out at once; a later
    // layout in any orientation uses the flag.
    _showingKeyboard = true;
    if (FBIsLandscape(_orientation))
        layoutSubviews();
}

void FBDialog::keyboardWillHide()
{
    if (FBIsDeviceIPad())
        return;
    _showingKeyboard = false;
    if (FBIsLandscape(_orientation))
        layoutSubviews();
}

void FBDialog::updateWebOrientation()
{
    // In landscape the page's body gets orientation 90; in portrait the attribute is removed.
    runJavaScript(FBIsLandscape(_orientation)
                      ? QStringLiteral("document.body.setAttribute('orientation', 90);")
                      : QStringLiteral("document.body.removeAttribute('orientation');"));
}

void FBDialog::runJavaScript(const QString& script)
{
    if (_webView)
        _webView->page()->runJavaScript(script);
}

void FBDialog::loadURL(const QString& base, const QString& method, const FBDialogParams& get,
                       const FBDialogParams& post)
{
    ensureWebView();
    // The login page checks that cookies work with a cookie of the network's domain.
    const FBHosts hosts = _session ? _session->hosts() : FBHosts();
    QString domain = hosts.cookieDomain;
    // The leading dot is dropped, so ".example.com" and "example.com" give the same cookie.
    if (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    QNetworkCookie cookie(QByteArrayLiteral("test_cookie"), QByteArrayLiteral("1"));
    cookie.setPath(QStringLiteral("/"));
    const QUrl origin(QStringLiteral("http://") + domain + QLatin1Char('/'));
    // An address or a single-label host cannot take a domain cookie; it gets a host cookie.
    if (!QHostAddress(domain).isNull() || !domain.contains(QLatin1Char('.')))
        _webView->page()->profile()->cookieStore()->setCookie(cookie, origin);
    else {
        cookie.setDomain(QLatin1Char('.') + domain);
        _webView->page()->profile()->cookieStore()->setCookie(cookie);
    }

    // The navigation check lets this exact URL load, even when the engine reports it as a tapped
    // link.
    _loadingURL = FBGenerateURL(base, get);
    QWebEngineHttpRequest request(_loadingURL);
    // An empty method leaves the request's default. Any method other than POST becomes GET.
    if (!method.isEmpty()) {
        const bool isPost = method.toUpper() == QLatin1String("POST");
        request.setMethod(isPost ? QWebEngineHttpRequest::Post : QWebEngineHttpRequest::Get);
        if (isPost) {
            request.setHeader(QByteArrayLiteral("Content-Type"),
                              "multipart/form-data; boundary=" + kStringBoundary);
            // The body is attached only when FBGeneratePostBody yields one; otherwise the POST
            // goes out without a body.
            if (const std::optional<QByteArray> body = FBGeneratePostBody(post))
                request.setPostData(*body);
        }
    }
    _webView->load(request);
}

bool FBDialog::webViewShouldStartLoad(const QUrl& url, NavigationType type)
{
    if (url.scheme() == kFBConnectScheme) {
        const QString rest = url.toString(QUrl::FullyEncoded).mid(kFBConnectScheme.size() + 1);
        if (rest == QLatin1String("cancel"))
            dismissWithSuccess(false, true);
        else
            dialogDidSucceed(url);
        return false;
    }
    // Forms, redirects, reloads and history moves stay inside the dialog.
    if (url == _loadingURL || type != NavigationType::LinkClicked)
        return true;
    // A delegate that answers false blocks the link both here and outside.
    if (_delegate && !_delegate->dialogShouldOpenURLInExternalBrowser(this, url))
        return false;
    // The tapped link opens in the system browser while the dialog stays on its page.
    QDesktopServices::openUrl(url);
    return false;
}

void FBDialog::webViewDidFinishLoad()
{
    _spinner->stopAnimating();
    QPointer<FBDialog> self(this);
    // The title is read asynchronously. The QPointer drops the answer if the dialog is gone by the
    // time it arrives.
    _webView->page()->runJavaScript(QStringLiteral("document.title"),
                                    [self](const QVariant& title) {
                                        if (self)
                                            self->setTitle(title.toString());
                                    });
    // Every page that finishes loading gets the current orientation.
    updateWebOrientation();
}

void FBDialog::webViewDidFailLoad(const QWebEngineLoadingInfo& info)
{
    // A refused navigation stops the load it would have started; that is no failure.
    if (info.errorCode() == kAbortedLoad || m_dismissing)
        return;
    qCInfo(lcDialog) << "page failed:" << info.url() << info.errorCode() << info.errorString();
    // The delegate receives the engine's error code and text under the domain
    // "QWebEngineLoadingInfo".
    FBError error;
    error.domain = QStringLiteral("QWebEngineLoadingInfo");
    error.code = info.errorCode();
    error.userInfo.insert(kFBErrorLocalizedDescriptionKey,
                          FBResponseValue::fromString(info.errorString()));
    dismissWithError(error, true);
}

void FBDialog::dialogDidSucceed(const QUrl& url)
{
    // By default the URL is not read; any success URL simply counts as success.
    Q_UNUSED(url)
    dismissWithSuccess(true, true);
}

void FBDialog::dismissWithSuccess(bool success, bool animated)
{
    // Only the first outcome is reported. The delegate hears it before the dialog starts to go.
    if (m_dismissing)
        return;
    if (_delegate) {
        if (success)
            _delegate->dialogDidSucceed(this);
        else
            _delegate->dialogDidCancel(this);
    }
    dismiss(animated);
}

void FBDialog::dismissWithError(const FBError& error, bool animated)
{
    // Same guard as dismissWithSuccess, so an error after a success or cancel is not reported.
    if (m_dismissing)
        return;
    if (_delegate)
        _delegate->dialogDidFailWithError(this, error);
    dismiss(animated);
}

void FBDialog::cancel()
{
    dismissWithSuccess(false, true);
}

void FBDialog::dismiss(bool animated)
{
    if (m_dismissing)
        return;
    // The flag is set before the hook runs, so dialogWillDisappear runs only once.
    m_dismissing = true;
    dialogWillDisappear();
    // Once the URL is cleared, the navigation check no longer lets the first page through by
    // itself.
    _loadingURL = QUrl();
    // A stopped animation does not emit finished, so an interrupted bounce never reaches
    // bounceFinished.
    if (m_animation)
        m_animation->stop();
    // Without animation, or while hidden, cleanup runs at once.
    if (!animated || !isVisible()) {
        postDismissCleanup();
        return;
    }
    // The fade shows a picture of the dialog as it was.
    m_scale = 1.0;
    // A bounce that is under way keeps its picture, which the fade then shows at full size because
    // the scale was set to 1.
    if (m_snapshot.isNull())
        m_snapshot = grab();
    m_content->hide();
    auto* animation = new QPropertyAnimation(this, "fade", this);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setDuration(kTransitionDurationMs);
    // Cleanup runs after the 300 ms fade.
    connect(animation, &QPropertyAnimation::finished, this, &FBDialog::postDismissCleanup);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FBDialog::postDismissCleanup()
{
    removeObservers();
    hide();
    // Deleting later keeps the dialog alive through the signal or navigation callback that is
    // ending it.
    deleteLater();
}

// Example: a 300×400 dialog gives a title bar at (10, 10) that is 280 wide and as tall as the
// title label.
QRectF FBDialog::titleBarRect() const
{
    const QRectF r(rect());
    return QRectF(std::ceil(r.x() + 10), std::ceil(r.y() + 10), r.width() - 20,
                  _titleLabel->height());
}

QRectF FBDialog::webAreaRect() const
{
    const QRectF title = titleBarRect();
    // The web area sits directly below the title bar; with no view its height is 1.
    return QRectF(title.x(), title.y() + title.height(), rect().width() - 20,
                  (_webView ? _webView->height() : 0) + 1);
}

void FBDialog::addRoundedRectToPath(QPainterPath& path, const QRectF& rect, double radius)
{
    // The half-pixel inset puts the edges on pixel centres, so they stay sharp when antialiased.
    const QRectF inset = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(inset, radius, radius);
    path.closeSubpath();
}

void FBDialog::drawRect(QPainter& painter, const QRectF& rect, const QColor& fill, double radius)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A zero radius draws a plain rectangle without antialiasing.
    if (radius != 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        addRoundedRectToPath(path, rect, radius);
        painter.drawPath(path);
    } else {
        painter.drawRect(rect);
    }
    painter.restore();
}

void FBDialog::strokeLines(QPainter& painter, const QRectF& rect, const QColor& stroke)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(stroke);
    pen.setWidth(1);
    painter.setPen(pen);
    const double left = rect.left();
    const double top = rect.top();
    // The right and bottom edges are pulled in by 1, so the lines fall inside: a rect at x 10 and
    // 280 wide is stroked at x 289.
    const double right = rect.right() - 1;
    const double bottom = rect.bottom() - 1;
    painter.drawLine(QPointF(left, top), QPointF(right, top));
    painter.drawLine(QPointF(left, bottom), QPointF(right, bottom));
    painter.drawLine(QPointF(left, top), QPointF(left, bottom));
    painter.drawLine(QPointF(right, top), QPointF(right, bottom));
    painter.restore();
}

void FBDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The picture is drawn only while the content is hidden. It is scaled about the dialog's
    // centre and drawn at opacity m_fade.
    if (!m_snapshot.isNull() && !m_content->isVisible()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(m_fade);
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(m_scale, m_scale);
        painter.translate(-centre);
        painter.drawPixmap(rect(), m_snapshot);
        return;
    }
    const QRectF r(rect());
    // The outer frame is drawn in grey with corners of radius 10, shifted half a pixel.
    drawRect(painter, r.translated(-0.5, -0.5), kBorderGray, 10);
    const QRectF title = titleBarRect();
    drawRect(painter, title, kFacebookBlue, 0);
    strokeLines(painter, title, kBorderBlue);
    // The web area gets a dark outline directly below the blue title bar.
    strokeLines(painter, webAreaRect(), kBorderBlack);
}
