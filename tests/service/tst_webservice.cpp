#include "ChatServer.h"
#include "RawClient.h"
#include "WebService.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

class TestWebService : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServer> chat;
    std::unique_ptr<MediaStore> media;
    std::unique_ptr<WebService> web;
    QNetworkAccessManager nam;

    std::pair<int, QByteArray> request(const QByteArray& method, const QString& path,
                                       const QByteArray& body = {})
    {
        QNetworkRequest req(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(web->port()).arg(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray data = reply->readAll();
        reply->deleteLater();
        return {status, data};
    }

private slots:
    void init()
    {
        chat = std::make_unique<ChatServer>(ChatServer::Config{});
        QVERIFY(chat->listen(QHostAddress::LocalHost, 0));
        media = std::make_unique<MediaStore>();
        web = std::make_unique<WebService>(chat.get(), media.get());
        QVERIFY(web->listen(QHostAddress::LocalHost, 0) != 0);
    }
    void cleanup()
    {
        web.reset();
        chat.reset();
    }

    void pagesAreServed()
    {
        auto [status, body] = request("GET", QStringLiteral("/banner.htm"));
        QCOMPARE(status, 200);
        QVERIFY(body.contains("Quindle"));
        std::tie(status, body) = request("GET", QStringLiteral("/download"));
        QCOMPARE(status, 200);
        QVERIFY(body.contains("<h1>Quindle</h1>"));
        QCOMPARE(request("GET", QStringLiteral("/nothing")).first, 404);
    }

    // The logo beside wall posts is a GIF that any reader decodes into the picture we drew.
    void logoIsServed()
    {
        const auto [status, body] =
            request("GET", QStringLiteral("/images/logo_square_mobile.gif"));
        QCOMPARE(status, 200);
        QVERIFY(body.startsWith("GIF89a"));
        const QImage logo = QImage::fromData(body, "GIF");
        QCOMPARE(logo.size(), QSize(90, 90));
        const QRgb blue = qRgb(0x1d, 0x4f, 0x91);
        QCOMPARE(logo.pixel(0, 0), qRgb(255, 255, 255)); // the rounded corner
        QCOMPARE(logo.pixel(45, 3), blue);               // the square's edge
        QCOMPARE(logo.pixel(45, 84), blue);
        QCOMPARE(logo.pixel(45, 40), qRgb(0xf2, 0xb7, 0x05)); // the wave's middle bar
        QCOMPARE(logo.pixel(20, 40), qRgb(255, 255, 255));    // the bubble
        QCOMPARE(logo.pixel(22, 64), qRgb(255, 255, 255));    // its tail
        QCOMPARE(logo.pixel(80, 64), blue);
        // Every pixel, not only the first few thousand, went through: the last row is intact.
        QCOMPARE(logo.pixel(89, 89), qRgb(255, 255, 255));
        QCOMPARE(logo.pixel(45, 89), blue);
    }

    void adminPushesReachClients_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("message") << QStringLiteral("/admin/msg") << QByteArray("Hello all") << 200
                                 << QByteArray("MSG: Hello all");
        QTest::newRow("advert") << QStringLiteral("/admin/ad")
                                << QByteArray("http://ads.example/a.htm") << 200
                                << QByteArray("AD: http://ads.example/a.htm");
        QTest::newRow("two lines refused")
            << QStringLiteral("/admin/msg") << QByteArray("a\nSTAT: 9,9,x,0,1") << 400
            << QByteArray();
        QTest::newRow("empty refused")
            << QStringLiteral("/admin/msg") << QByteArray("  ") << 400 << QByteArray();
        QTest::newRow("relative advert refused")
            << QStringLiteral("/admin/ad") << QByteArray("page.htm") << 400 << QByteArray();
    }
    void adminPushesReachClients()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, line);
        RawClient client;
        QVERIFY(client.connectTo(chat->port()));
        QTRY_COMPARE_WITH_TIMEOUT(chat->clientCount(), 1, 5000);
        QCOMPARE(request("POST", path, body).first, status);
        if (line.isEmpty())
            QCOMPARE(client.latest(""), QByteArray());
        else
            QCOMPARE(client.waitFor(line.left(3)), line);
    }
};

QTEST_GUILESS_MAIN(TestWebService)
#include "tst_webservice.moc"
