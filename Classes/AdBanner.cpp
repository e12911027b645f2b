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
    // Nothing to do: the banner comes ready from the screen layout and is connected with it.
}

void QuindleViewController::connectAdBanner()
{
    adView->setDelegate(this);
    // Adverts come from the service site, asked at start and then every minute.
    adView->setAdSource(&m_network, QUrl(m_options.serviceRoot + QStringLiteral("/ads/banner")));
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
