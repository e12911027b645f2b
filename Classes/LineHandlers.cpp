// What the client does with each line the chat server sends, and the one line a button sends.
#include "AlertView.h"
#include "DesktopNotifier.h"
#include "ImageView.h"
#include "QuindleViewController.h"
#include "Switch.h"
#include "WebView.h"

#include <QLabel>
#include <QNetworkRequest>
#include <QPushButton>
#include <QStackedWidget>

namespace {
// Given to QNetworkRequest::setTransferTimeout, which aborts the transfer after this many
// milliseconds with no data. The whole-photo deadline and the byte cap go to the connection's
// setLimits.
constexpr int kPhotoTimeoutMs = 30000;  // without a byte
constexpr int kPhotoDeadlineMs = 60000; // for the whole photo
// The service takes photos of up to 8 MB; a little more leaves room for another server's.
constexpr qsizetype kMaxPhotoBytes = 16 * 1024 * 1024;

// Merges the lambdas in process into one visitor, so std::visit calls the one whose parameter
// matches the alternative held. The deduction guide lets Overloaded{...} be written without
// template arguments.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

// A line that parseLine rejects (no known key, or fields that do not read) is dropped without a
// trace. Otherwise exactly one handler runs.
void QuindleViewController::process(const QString& line)
{
    const std::optional<LineProtocol::Inbound> parsed = LineProtocol::parseLine(line);
    if (!parsed)
        return;
    std::visit(Overloaded{
                   [this](const LineProtocol::Stat& stat) {
                       connectedPeers->setText(QString::number(stat.peers));
                       connectedUsers->setText(QString::number(stat.users));
                       // A long-form STAT decides alone, and only permit 1 allows talking: permit
                       // 0 disables Talk even with GPS on. The short form falls back to the GPS
                       // switch. Talking also needs the user id that HELO sets.
                       const bool allowed = stat.permit ? *stat.permit == 1 : switchGPS->isOn();
                       buttonTalk->setEnabled(allowed && !USER_ID.isEmpty());
                       m_countsKnown = true;
                       refreshStatus();
                   },
                   [this](const LineProtocol::Got& got) {
                       // The isEmpty test matters: every string contains the empty string, so
                       // without it no message would get through before the first HELO.
                       if (!USER_ID.isEmpty() && got.url.contains(USER_ID))
                           return; // our own message coming back
                       messageArrived(got.url);
                       // Remembered for dislike. Each new message re-enables Dislike, which
                       // dislike turns off again after one report.
                       lastAudioUrl = got.url;
                       buttonReplay->setEnabled(true);
                       buttonDislike->setEnabled(true);
                   },
                   [this](const LineProtocol::Ad& ad) { webBrowser->loadRequest(QUrl(ad.url)); },
                   [this](const LineProtocol::Msg& msg) {
                       AlertView::show(QStringLiteral("Tolvan Message"), msg.text, this, &m_alerts);
                   },
                   [this](const LineProtocol::Foto& foto) { fetchPhoto(foto.url); },
                   [this](const LineProtocol::Helo& helo) {
                       // A port the stream factory cannot use makes the whole assignment unusable.
                       if (helo.port < 1 || helo.port > 65535)
                           return;
                       // Only a change of address or port drops the link. A HELO naming the same
                       // server just updates the service URL and user id. disconnect runs while
                       // the old address and port are still stored.
                       const bool newServer =
                           helo.address != SERVER_ADDRESS || helo.port != SERVER_PORT;
                       if (newServer)
                           disconnect();
                       SERVER_ADDRESS = helo.address;
                       SERVER_PORT = helo.port;
                       SERVICE_URL = helo.serviceUrl;
                       USER_ID = helo.userId;
                       updateWindowTitle();
                       if (newServer)
                           showConnected(false);
                   },
               },
               *parsed);
}

void QuindleViewController::dislike(QObject*)
{
    // Before any message has arrived there is nothing to report, so no line is sent.
    if (!lastAudioUrl)
        return;
    writeLine(LineProtocol::blckLine(*lastAudioUrl));
    buttonDislike->setEnabled(false);
}

void QuindleViewController::fetchPhoto(const QString& url)
{
    // The newest photo wins: a download still running for an older one is dropped.
    m_photoDownload.reset();
    // Cleared so that bytes already received for the dropped download cannot mix into the new
    // photo.
    m_photoData.clear();
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kPhotoTimeoutMs);
    m_photoDownload = UrlConnection::start(&m_network, request, this);
    // When no connection can be started, the photo view opens empty at once.
    if (!m_photoDownload)
        showPhoto(QImage());
    else
        m_photoDownload->setLimits(kMaxPhotoBytes, kPhotoDeadlineMs);
}

void QuindleViewController::connectionDidReceiveData(UrlConnection* connection,
                                                     const QByteArray& data)
{
    // Callbacks from a connection that has been replaced or dropped are ignored by this identity
    // test.
    if (connection != m_photoDownload.get())
        return;
    m_photoData += data;
    // At 16 MB (16777216 bytes) plus one, the download is dropped and the view opens empty, as for
    // a failed fetch.
    if (m_photoData.size() > kMaxPhotoBytes) {
        m_photoDownload.reset();
        m_photoData.clear();
        showPhoto(QImage());
    }
}

void QuindleViewController::connectionDidFinishLoading(UrlConnection* connection)
{
    if (connection != m_photoDownload.get())
        return;
    // fromData gives a null image for bytes that do not decode, so a broken photo shows as empty,
    // like a failed one.
    const QImage image = QImage::fromData(m_photoData);
    m_photoData.clear();
    m_photoDownload.reset();
    showPhoto(image);
}

void QuindleViewController::connectionDidFailWithError(UrlConnection* connection, const UrlError&)
{
    if (connection != m_photoDownload.get())
        return;
    m_photoData.clear();
    m_photoDownload.reset();
    showPhoto(QImage());
}

void QuindleViewController::showPhoto(const QImage& image)
{
    // A photo that could not be fetched still opens the view, as an empty picture.
    photoView->setImage(image);
    photoView->setAlpha(1.0);
    photoCloseButton->setEnabled(true);
    photoCloseButton->setVisible(true);
    // Shows the page holding photoView. closePhotoView returns to page 0.
    middleArea->setCurrentWidget(photoView->parentWidget());
    // The notification goes out only when the window is not active.
    if (!window()->isActiveWindow())
        m_notifier->notify(QStringLiteral("Photo"), QStringLiteral("A photo arrived"));
}
