#include "AdSource.h"
#include "ChatServer.h"
#include "ClientFixture.h"
#include "WebService.h"

#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

// Opens nothing: records the links the application would have opened in the browser.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// A real client against the reference service: the banner shows the service's adverts, slides
// in once while there are adverts, out once when there are none, and the advert page shows
// whenever the banner does not.
class TestAdBanner : public QObject {
    Q_OBJECT

    struct Service {
        ChatServer chat{ChatServer::Config{}};
        MediaStore media;
        WebService web{&chat, &media};
        explicit Service(AdSource* ads)
        {
            web.setAds(ads);
            QVERIFY(chat.listen(QHostAddress::LocalHost, 0));
            QVERIFY(web.listen(QHostAddress::LocalHost, 0) != 0);
        }
        QString root() const { return QStringLiteral("http://127.0.0.1:%1").arg(web.port()); }
    };

    static void writeAd(const QString& dir, const QString& name, QColor colour, const char* link)
    {
        QImage image(320, 50, QImage::Format_RGB32);
        image.fill(colour);
        QVERIFY(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
        QFile url(dir + QLatin1Char('/') + name + QStringLiteral(".url"));
        QVERIFY(url.open(QIODevice::WriteOnly));
        url.write(link);
    }

    // The banner's frame lies inside the strip's visible area, or wholly outside it.
    static bool onScreen(const AdBannerView* banner)
    {
        return banner->parentWidget()->rect().contains(banner->geometry());
    }
    static bool offScreen(const AdBannerView* banner)
    {
        return !banner->parentWidget()->rect().intersects(banner->geometry());
    }

private slots:
    void bannerFollowsTheServicesAdverts()
    {
        QTemporaryDir ads;
        writeAd(ads.path(), QStringLiteral("a"), Qt::red, "http://example.org/a");
        writeAd(ads.path(), QStringLiteral("b"), Qt::green, "http://example.org/b");
        AdSource source(ads.path());
        Service service(&source);
        ClientFixture f(service.chat.port(), 3600.0, service.root());
        LinkCatcher browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");

        QuindleViewController* c = f.start();
        QVERIFY(c);
        AdBannerView* banner = c->adView;
        const QPoint hidden = banner->pos();
        QVERIFY(offScreen(banner));
        QSignalSpy answers(banner, &AdBannerView::adAnswered);

        // Asked at start, then again: two loads, one slide up.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
        QCOMPARE(answers[0][0].toBool(), true);
        banner->requestAd();
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
        QCOMPARE(answers[1][0].toBool(), true);
        QVERIFY(c->bannerIsVisible);
        QVERIFY(!c->webBrowser->isVisibleTo(c));
        QTRY_COMPARE_WITH_TIMEOUT(banner->pos(), hidden - QPoint(0, 50), 5000);
        QVERIFY(onScreen(banner));
        QCOMPARE(banner->link(), QUrl(QStringLiteral("http://example.org/b")));
        QCOMPARE(banner->image().pixelColor(10, 10), QColor(Qt::green));
        QCOMPARE(c->visibleState().value(QStringLiteral("bannerVisible")).toBool(), true);

        // A tap opens the advert's link (the controller always lets it).
        QTest::mouseClick(banner, Qt::LeftButton);
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("http://example.org/b"))});

        // The service has no adverts any more: down once, the advert page is back.
        for (const char* name : {"a.png", "b.png"})
            QVERIFY(QFile::remove(ads.filePath(QString::fromLatin1(name))));
        for (int answer = 3; answer <= 4; ++answer) {
            banner->requestAd();
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), answer, 10000);
            QCOMPARE(answers.last()[0].toBool(), false);
        }
        QVERIFY(!c->bannerIsVisible);
        QVERIFY(c->webBrowser->isVisibleTo(c));
        QTRY_COMPARE_WITH_TIMEOUT(banner->pos(), hidden, 5000);
        QVERIFY(offScreen(banner));
        // A tap on a banner without an advert opens nothing.
        QTest::mouseClick(banner, Qt::LeftButton);
        QCOMPARE(browser.opened.size(), 1);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void withoutAdvertsTheAdvertPageStays()
    {
        Service service(nullptr);
        ClientFixture f(service.chat.port(), 3600.0, service.root());
        QuindleViewController* c = f.start();
        QVERIFY(c);
        AdBannerView* banner = c->adView;
        const QPoint hidden = banner->pos();
        QSignalSpy answers(banner, &AdBannerView::adAnswered);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
        banner->requestAd();
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
        for (const auto& answer : answers)
            QCOMPARE(answer[0].toBool(), false);
        QVERIFY(!c->bannerIsVisible);
        QVERIFY(c->webBrowser->isVisibleTo(c));
        QCOMPARE(banner->pos(), hidden);
        QVERIFY(offScreen(banner));
    }
};

QTEST_MAIN(TestAdBanner)
#include "tst_adbanner.moc"
