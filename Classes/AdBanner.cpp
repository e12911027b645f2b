// The advert strip: the ad network's banner slides in over the service's advert page.
#include "QuindleViewController.h"
#include "WebView.h"

#include <QPropertyAnimation>

namespace {
constexpr int kBannerSlide = 50;

void slide(QWidget* banner, int dy, const char* name)
{
    auto* animation = new QPropertyAnimation(banner, "pos", banner);
    animation->setObjectName(QString::fromLatin1(name));
    animation->setEndValue(banner->pos() + QPoint(0, dy));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
} // namespace

void QuindleViewController::initAdView()
{
    // The banner comes ready from the screen layout; it reports to the controller.
    adView->setDelegate(this);
}

void QuindleViewController::bannerViewDidLoadAd(AdBannerView* banner)
{
    if (bannerIsVisible)
        return;
    slide(banner, -kBannerSlide, "animateAdBannerOn");
    bannerIsVisible = true;
    webBrowser->setVisible(false);
}

void QuindleViewController::bannerViewDidFailToReceiveAdWithError(AdBannerView* banner,
                                                                  const QString&)
{
    if (!bannerIsVisible)
        return;
    slide(banner, kBannerSlide, "animateAdBannerOff");
    bannerIsVisible = false;
    webBrowser->setVisible(true);
}

bool QuindleViewController::bannerViewActionShouldBeginWillLeaveApplication(AdBannerView*, bool)
{
    return true;
}
