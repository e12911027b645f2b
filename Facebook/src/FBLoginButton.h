#pragma once

#include "FBSession.h"

#include <QAbstractButton>
#include <QPointer>

class QLabel;

// The artwork the login button shows: the log-out images while connected (whatever the style),
// otherwise the images of style 0 or 1, and none for any other style. A resource path, or
// empty for no image.
QString FBLoginButtonImage(bool connected, int style, bool highlighted);

// A ready-made connect/disconnect control: a tap opens the login dialog while its session is
// not connected and logs out while it is; its picture follows the session's logins and
// logouts, as a delegate of the session. Main thread only.
class FBLoginButton : public QAbstractButton, public FBSessionDelegate {
    Q_OBJECT
public:
    // An empty rectangle gives the button the size of its picture. The shared session, if any,
    // is the button's session.
    explicit FBLoginButton(const QRect& frame = QRect(), QWidget* parent = nullptr);
    ~FBLoginButton() override;

    int style() const { return _style; }
    void setStyle(int style);
    FBSession* session() const { return _session; }
    void setSession(FBSession* session);

    QString buttonImage() const;
    QString buttonHighlightedImage() const;
    // The size of the current picture, whatever is offered.
    QSize sizeThatFits(const QSize& size) const;
    QSize sizeHint() const override { return sizeThatFits({}); }
    // The picture shown now (empty for none).
    QString currentImage() const { return m_currentImage; }

    void sessionDidLogin(FBSession* session, quint64 uid) override;
    void sessionDidLogout(FBSession* session) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void initButton();
    void touchUpInside();
    void updateImage();

    int _style = 0;
    QPointer<FBSession> _session;
    QLabel* _imageView = nullptr;
    QString m_currentImage;
};
