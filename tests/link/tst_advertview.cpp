#include "AdBannerView.h"
#include "ClientFixture.h"
#include "LocalHttpServer.h"
#include "LocalLineServer.h"
#include "WebView.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

// The advert strip with the real browser engine: the default page is fetched from the service
// site at connection time, an AD line loads another page, and the ad banner slides over it.
class TestAdvertView : public QObject {
    Q_OBJECT

    static bool requested(const LocalHttpServer& site, const QByteArray& path)
    {
        for (const auto& r : site.requests()) {
            if (r.path == path)
                return true;
        }
        return false;
    }

private slots:
    void advertPagesLoadInTheBrowserEngine()
    {
        LocalHttpServer site;
        QVERIFY(site.listen());
        site.route("/banner.htm",
                   {200, "text/html", "<html><body>Default advert</body></html>", {}, 0, false});
        site.route("/other.htm",
                   {200, "text/html", "<html><body>Other advert</body></html>", {}, 0, false});
        LocalLineServer chat;
        QVERIFY(chat.listen());

        ClientFixture f(chat.port(), 3600.0, QString::fromLatin1(site.baseUrl()));
        f.options.webEngine = true;
        WebView::setEngineEnabled(true);
        QuindleViewController* c = f.start();
        QTRY_VERIFY_WITH_TIMEOUT(c->webBrowser->hasEngine(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(requested(site, "/banner.htm"), 60000);

        QSignalSpy loaded(c->webBrowser, &WebView::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(chat.connectionCount() == 1, 10000);
        chat.send("AD: " + site.baseUrl() + "/other.htm\r\n");
        // The engine may ask for other things too (an icon), so look for the page among them.
        QTRY_VERIFY_WITH_TIMEOUT(requested(site, "/other.htm"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->webBrowser->engine()->url().path(),
                                  QStringLiteral("/other.htm"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);

        // An ad slides in once and hides the page; a failure slides it back out once.
        const QPoint start = c->adView->pos();
        QImage ad(320, 50, QImage::Format_RGB32);
        ad.fill(Qt::yellow);
        const QUrl link(QStringLiteral("http://example.org/"));
        c->adView->loadAd(ad, link);
        c->adView->loadAd(ad, link);
        QVERIFY(c->bannerIsVisible);
        QVERIFY(!c->webBrowser->isVisibleTo(c));
        QTRY_COMPARE_WITH_TIMEOUT(c->adView->pos(), start - QPoint(0, 50), 5000);
        c->adView->failAd(QStringLiteral("gone"));
        c->adView->failAd(QStringLiteral("gone"));
        QVERIFY(!c->bannerIsVisible);
        QVERIFY(c->webBrowser->isVisibleTo(c));
        QTRY_COMPARE_WITH_TIMEOUT(c->adView->pos(), start, 5000);
    }
};

QTEST_MAIN(TestAdvertView)
#include "tst_advertview.moc"
