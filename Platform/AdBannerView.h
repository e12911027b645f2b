#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>

class AdBannerView;

class AdBannerViewDelegate {
public:
    virtual ~AdBannerViewDelegate() = default;
    virtual void bannerViewDidLoadAd(AdBannerView* banner) = 0;
    virtual void bannerViewDidFailToReceiveAdWithError(AdBannerView* banner,
                                                       const QString& error) = 0;
    virtual bool bannerViewActionShouldBeginWillLeaveApplication(AdBannerView* banner,
                                                                 bool willLeave) = 0;
};

// The strip where an ad network's banners appear. A desktop has no ad network, so the banner
// reports a failure once the application runs; an ad source can be attached for testing the
// strip (loadAd / failAd stand for the network's answers).
class AdBannerView : public QFrame {
    Q_OBJECT
public:
    explicit AdBannerView(QWidget* parent = nullptr);

    void setDelegate(AdBannerViewDelegate* delegate);
    void loadAd(const QString& text);
    void failAd(const QString& error);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    AdBannerViewDelegate* m_delegate = nullptr;
    bool m_firstAnswerSent = false;
};
