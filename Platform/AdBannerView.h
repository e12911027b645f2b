#pragma once

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class AdBannerView;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

class AdBannerViewDelegate {
public:
    virtual ~AdBannerViewDelegate() = default;
    virtual void bannerViewDidLoadAd(AdBannerView* banner) = 0;
    virtual void bannerViewDidFailToReceiveAdWithError(AdBannerView* banner,
                                                       const QString& error) = 0;
    virtual bool bannerViewActionShouldBeginWillLeaveApplication(AdBannerView* banner,
                                                                 bool willLeave) = 0;
};

// The strip where banner adverts appear. Its adverts come from an ad source on the service
// (GET of a JSON advert: an image and the address it leads to, or "204 No Content" when there is
// none), asked once the source is set and every refresh interval after. Each answer is told to
// the delegate as a loaded advert or a failure. A tap on a loaded advert asks the delegate and
// then opens the advert's address in the system's browser.
class AdBannerView : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDefaultRefreshMs = 60 * 1000;
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    explicit AdBannerView(QWidget* parent = nullptr);
    ~AdBannerView() override;

    void setDelegate(AdBannerViewDelegate* delegate) { m_delegate = delegate; }
    // Starts asking source for adverts: now and every refresh interval. The manager is not owned.
    void setAdSource(QNetworkAccessManager* network, const QUrl& source);
    void setRefreshInterval(int ms);
    // Asks the source now, unless a request is on its way.
    void requestAd();

    // The answers of an ad source, also for sources other than the service.
    void loadAd(const QImage& image, const QUrl& link);
    void failAd(const QString& error);

    bool isBannerLoaded() const { return m_loaded; }
    QUrl link() const { return m_link; }
    QImage image() const { return m_image; }

signals:
    // Every answer of the ad source, after the delegate has been told.
    void adAnswered(bool loaded);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void answered(QNetworkReply* reply);
    void refresh();

    AdBannerViewDelegate* m_delegate = nullptr;
    QLabel* m_picture;
    QNetworkAccessManager* m_network = nullptr;
    QUrl m_source;
    QTimer m_refresh;
    QPointer<QNetworkReply> m_reply;
    QImage m_image;
    QUrl m_link;
    bool m_loaded = false;
};
