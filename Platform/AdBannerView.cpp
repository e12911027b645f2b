/*
 * Fetches adverts and shows them scaled into a label. setAdSource starts the refresh timer and
 * asks at once; requestAd sends a GET unless one is still on its way, which m_reply marks.
 * answered checks the reply's error, status and size, and advertFrom reads the JSON into an image
 * and a web link. Each outcome ends in loadAd or failAd, which tell the delegate and then emit
 * adAnswered. A left click released inside a loaded banner opens the link once the delegate
 * agrees.
 */
#include "AdBannerView.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QVBoxLayout>

#include <variant>

namespace {
constexpr int kTransferTimeoutMs = 15000;

struct Advert {
    QImage image;
    QUrl link;
};

// An advert from the source's answer, or the reason there is none.
std::variant<Advert, QString> advertFrom(const QByteArray& json)
{
    QJsonParseError parseError{};
    const QJsonObject object = QJsonDocument::fromJson(json, &parseError).object();
    // On a parse error the object is empty, so it is checked before any field is read.
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("the advert is not JSON: ") + parseError.errorString();
    const QUrl link(object.value(QStringLiteral("link")).toString(), QUrl::StrictMode);
    const QString scheme = link.scheme();
    // The link is opened outside the application: only web addresses, nothing that runs code.
    if (!link.isValid() || link.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("the advert's link is not a web address");
    const QImage image = QImage::fromData(
        QByteArray::fromBase64(object.value(QStringLiteral("image")).toString().toLatin1()));
    if (image.isNull())
        return QStringLiteral("the advert's image cannot be read");
    return Advert{image, link};
}
} // namespace

AdBannerView::AdBannerView(QWidget* parent)
    : QFrame(parent)
    , m_picture(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_picture->setObjectName(QStringLiteral("adImage"));
    m_picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_picture);
    setAutoFillBackground(true);
    m_refresh.setInterval(kDefaultRefreshMs);
    QObject::connect(&m_refresh, &QTimer::timeout, this, [this] { requestAd(); });
}

AdBannerView::~AdBannerView()
{
    if (m_reply)
        m_reply->abort();
}

void AdBannerView::setAdSource(QNetworkAccessManager* network, const QUrl& source)
{
    m_network = network;
    m_source = source;
    m_refresh.start();
    requestAd();
}

void AdBannerView::setRefreshInterval(int ms)
{
    m_refresh.setInterval(ms);
}

void AdBannerView::requestAd()
{
    // With no manager, no valid source or a request pending, nothing is sent; the next timer tick
    // tries again.
    if (!m_network || !m_source.isValid() || m_reply)
        return;
    QNetworkRequest request(m_source);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;
    // An advert is small; a source that sends more is cut off and counts as a failure.
    QObject::connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received) {
        // received counts the bytes so far; the abort makes finished arrive with an error, which
        // answered reports as a failure.
        if (received > kMaxAnswerBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
}

void AdBannerView::answered(QNetworkReply* reply)
{
    // deleteLater rather than delete, since this runs from the reply's own finished signal.
    reply->deleteLater();
    // Only the current request is forgotten, so a later request is not lost.
    if (m_reply == reply)
        m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        failAd(reply->errorString());
        return;
    }
    if (status == 204) {
        failAd(QStringLiteral("no advert to show"));
        return;
    }
    // Reads one byte past the limit so that an over-long body shows: 1 MiB plus one byte fails.
    const QByteArray body = reply->read(kMaxAnswerBytes + 1);
    // Statuses other than 200 and 204 fail, reported with their number.
    if (status != 200 || body.size() > kMaxAnswerBytes) {
        failAd(QStringLiteral("the ad source answered %1").arg(status));
        return;
    }
    const auto advert = advertFrom(body);
    if (const auto* why = std::get_if<QString>(&advert)) {
        failAd(*why);
        return;
    }
    const Advert& ad = std::get<Advert>(advert);
    loadAd(ad.image, ad.link);
}

void AdBannerView::loadAd(const QImage& image, const QUrl& link)
{
    m_image = image;
    m_link = link;
    // Set before the delegate is told, so it sees isBannerLoaded() true.
    m_loaded = true;
    refresh();
    if (m_delegate)
        m_delegate->bannerViewDidLoadAd(this);
    emit adAnswered(true);
}

void AdBannerView::failAd(const QString& error)
{
    // The last image stays on screen, but with m_loaded false a click on it opens nothing.
    m_loaded = false;
    if (m_delegate)
        m_delegate->bannerViewDidFailToReceiveAdWithError(this, error);
    emit adAnswered(false);
}

void AdBannerView::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // The release must fall inside the banner, so a press dragged off it opens nothing.
    if (event->button() != Qt::LeftButton || !m_loaded ||
        !rect().contains(event->position().toPoint()))
        return;
    // The link opens in the browser, outside the application.
    if (m_delegate && !m_delegate->bannerViewActionShouldBeginWillLeaveApplication(this, true))
        return;
    QDesktopServices::openUrl(m_link);
}

void AdBannerView::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    refresh();
}

void AdBannerView::refresh()
{
    if (m_image.isNull()) {
        m_picture->clear();
        return;
    }
    // Scaled from the stored original each time, so repeated resizes do not blur the picture.
    m_picture->setPixmap(
        QPixmap::fromImage(m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
