/*
 * A button that shows connect or disconnect artwork and acts on a session: a click logs out a
 * connected session or opens a login dialog for one that is not. It sits in its session's delegate
 * list, so the session's login and logout callbacks refresh it. The entry is added in setSession
 * and removed on a session change or on destruction. Every state change goes through updateImage.
 * It picks the plain or highlighted picture from isDown(), shows it in a child label covering the
 * button and asks layouts to re-read the size hint.
 */
#include "FBLoginButton.h"

#include "FBDialog.h"
#include "FBLoginDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>

// Example: connected and highlighted gives ":/FBConnect.bundle/images/logout_down.png". Style 2
// while not connected gives an empty string, so no picture and a zero size.
QString FBLoginButtonImage(bool connected, int style, bool highlighted)
{
    QString name;
    if (connected)
        name = QStringLiteral("logout");
    else if (style == 0)
        name = QStringLiteral("login");
    else if (style == 1)
        name = QStringLiteral("login2");
    else
        return {};
    return QStringLiteral(":/FBConnect.bundle/images/") + name +
           (highlighted ? QStringLiteral("_down.png") : QStringLiteral(".png"));
}

FBLoginButton::FBLoginButton(const QRect& frame, QWidget* parent)
    : QAbstractButton(parent)
{
    initButton();
    // initButton has already chosen the picture, so sizeThatFits returns its size here.
    if (frame.isEmpty())
        resize(sizeThatFits({}));
    else
        setGeometry(frame);
}

FBLoginButton::~FBLoginButton()
{
    if (_session)
        _session->delegates().removeAll(this);
}

void FBLoginButton::initButton()
{
    FBConnectBundleInit();
    _style = 0;
    _imageView = new QLabel(this);
    _imageView->setAlignment(Qt::AlignCenter);
    // Clicks pass through the label to the button itself.
    _imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &FBLoginButton::touchUpInside);
    setSession(FBSession::session());
    updateImage();
}

void FBLoginButton::setStyle(int style)
{
    _style = style;
    updateImage();
}

void FBLoginButton::setSession(FBSession* session)
{
    // Returning early on the same session keeps the button from being appended to its delegate
    // list twice.
    if (session == _session)
        return;
    if (_session)
        _session->delegates().removeAll(this);
    _session = session;
    if (_session)
        _session->delegates().append(this);
    updateImage();
}

QString FBLoginButton::buttonImage() const
{
    return FBLoginButtonImage(_session && _session->isConnected(), _style, false);
}

QString FBLoginButton::buttonHighlightedImage() const
{
    return FBLoginButtonImage(_session && _session->isConnected(), _style, true);
}

QSize FBLoginButton::sizeThatFits(const QSize&) const
{
    return m_currentImage.isEmpty() ? QSize(0, 0) : QPixmap(m_currentImage).size();
}

void FBLoginButton::updateImage()
{
    m_currentImage = isDown() ? buttonHighlightedImage() : buttonImage();
    _imageView->setPixmap(m_currentImage.isEmpty() ? QPixmap() : QPixmap(m_currentImage));
    const bool connected = _session && _session->isConnected();
    setAccessibleName(connected
                          ? QCoreApplication::translate("FBLoginButton", "Disconnect from Facebook")
                          : QCoreApplication::translate("FBLoginButton", "Connect to Facebook"));
    // The size hint is the picture's size, which differs between login and logout artwork.
    updateGeometry();
}

void FBLoginButton::touchUpInside()
{
    if (!_session)
        return;
    if (_session->isConnected()) {
        _session->logout();
        return;
    }
    // The dialog belongs to the window it is shown in and goes when it is done.
    auto* dialog = new FBLoginDialog(_session);
    dialog->show();
}

void FBLoginButton::sessionDidLogin(FBSession*, quint64)
{
    updateImage();
}

void FBLoginButton::sessionDidLogout(FBSession*)
{
    updateImage();
}

void FBLoginButton::paintEvent(QPaintEvent*)
{
    // The picture is the whole button; the image view draws it.
}

// The highlight follows the finger (or the key), in and out of the button.
void FBLoginButton::mousePressEvent(QMouseEvent* event)
{
    // The base handler runs first so that isDown() already reflects this event when updateImage
    // reads it.
    QAbstractButton::mousePressEvent(event);
    updateImage();
}

void FBLoginButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    updateImage();
}

void FBLoginButton::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractButton::mouseReleaseEvent(event);
    updateImage();
}

void FBLoginButton::keyPressEvent(QKeyEvent* event)
{
    QAbstractButton::keyPressEvent(event);
    updateImage();
}

void FBLoginButton::keyReleaseEvent(QKeyEvent* event)
{
    QAbstractButton::keyReleaseEvent(event);
    updateImage();
}

void FBLoginButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // The label fills the button, and its centred pixmap is all that is drawn.
    _imageView->setGeometry(rect());
}
