#include "AdBannerView.h"

#include <QLabel>
#include <QVBoxLayout>

AdBannerView::AdBannerView(QWidget* parent)
    : QFrame(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("adText"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    setAutoFillBackground(true);
}

void AdBannerView::setDelegate(AdBannerViewDelegate* delegate)
{
    m_delegate = delegate;
    if (m_firstAnswerSent)
        return;
    m_firstAnswerSent = true;
    QTimer::singleShot(0, this,
                       [this] { failAd(QStringLiteral("no ad network on this platform")); });
}

void AdBannerView::loadAd(const QString& text)
{
    if (auto* label = findChild<QLabel*>(QStringLiteral("adText")))
        label->setText(text);
    if (m_delegate)
        m_delegate->bannerViewDidLoadAd(this);
}

void AdBannerView::failAd(const QString& error)
{
    if (m_delegate)
        m_delegate->bannerViewDidFailToReceiveAdWithError(this, error);
}

void AdBannerView::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    if (m_delegate)
        m_delegate->bannerViewActionShouldBeginWillLeaveApplication(this, false);
}
