/*
 * Runs the HTTP WebService beside a ChatServer and a MediaStore, all on free loopback ports. It
 * checks the static pages, the generated logo, banner adverts from an AdSource folder, and admin
 * posts that push a line to connected chat clients. init builds the chat server and the media
 * store before the web service, because the web service receives both as raw pointers. cleanup
 * destroys the web service before the chat server. request sends one call with a text/plain body
 * and returns its status and body.
 */
#include "ChatServer.h"
#include "RawClient.h"
#include "WebService.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

class TestWebService : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServer> chat;
    std::unique_ptr<MediaStore> media;
    std::unique_ptr<WebService> web;
    QNetworkAccessManager nam;

    // Status is 0 when no reply arrives within ten seconds, since the wait's result is ignored.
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
        // listen returns the chosen port, or 0 on failure. request reads the port back through
        // port().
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

    // Adverts come from a folder in turn; what cannot be served is passed over, and a folder
    // without any (or no folder) is answered "204 No Content".
    void bannerAdvertsAreServedInTurn()
    {
        // No AdSource is set yet, so there is nothing to show.
        QCOMPARE(request("GET", QStringLiteral("/ads/banner")).first, 204);

        QTemporaryDir dir;
        auto write = [&dir](const QString& name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        // Saves in the given format despite the lambda's name. "JPG" makes b's advert come back as
        // image/jpeg.
        auto png = [](QColor colour, const char* format) {
            QImage image(20, 10, QImage::Format_RGB32);
            image.fill(colour);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, format);
            return bytes;
        };
        AdSource ads(dir.path());
        web->setAds(&ads);
        // An empty folder also answers 204.
        QCOMPARE(request("GET", QStringLiteral("/ads/banner")).first, 204);

        write(QStringLiteral("a.png"), png(Qt::red, "PNG"));
        // The served link must be trimmed: the leading spaces and trailing newline must not appear
        // in it.
        write(QStringLiteral("a.url"), "  http://example.org/a?x=1\n");
        write(QStringLiteral("b.jpg"), png(Qt::green, "JPG"));
        write(QStringLiteral("b.url"), "https://example.org/b");
        // Passed over: no link, a link that is no web address, an image that is none, too large.
        write(QStringLiteral("c.png"), png(Qt::blue, "PNG"));
        write(QStringLiteral("d.png"), png(Qt::blue, "PNG"));
        write(QStringLiteral("d.url"), "javascript:alert(1)");
        write(QStringLiteral("e.gif"), "not an image at all");
        write(QStringLiteral("e.url"), "http://example.org/e");
        // Padding by kMaxImageBytes puts the file over the limit, whatever the PNG's own size.
        write(QStringLiteral("f.png"),
              png(Qt::blue, "PNG") + QByteArray(AdSource::kMaxImageBytes, 'x'));
        write(QStringLiteral("f.url"), "http://example.org/f");

        // The expected order is a, b, then a again: the four passed-over adverts are skipped and
        // the turn wraps after b.
        const struct {
            const char* link;
            const char* type;
            QRgb colour;
        } expected[] = {{"http://example.org/a?x=1", "image/png", qRgb(255, 0, 0)},
                        {"https://example.org/b", "image/jpeg", qRgb(0, 255, 0)},
                        {"http://example.org/a?x=1", "image/png", qRgb(255, 0, 0)}};
        for (const auto& e : expected) {
            const auto [status, body] = request("GET", QStringLiteral("/ads/banner"));
            QCOMPARE(status, 200);
            const QJsonObject ad = QJsonDocument::fromJson(body).object();
            QCOMPARE(ad.value(QStringLiteral("link")).toString(), QString::fromLatin1(e.link));
            QCOMPARE(ad.value(QStringLiteral("type")).toString(), QString::fromLatin1(e.type));
            const QImage image = QImage::fromData(
                QByteArray::fromBase64(ad.value(QStringLiteral("image")).toString().toLatin1()));
            QCOMPARE(image.size(), QSize(20, 10));
            // Red and green are compared with a tolerance of 8 because JPEG is lossy. Blue is not
            // checked.
            const QColor got = image.pixelColor(10, 5);
            const QColor want = QColor(e.colour);
            QVERIFY2(qAbs(got.red() - want.red()) < 8 && qAbs(got.green() - want.green()) < 8,
                     qPrintable(got.name()));
        }

        // Taken away while the service runs: nothing more to show.
        for (const char* name : {"a.png", "b.jpg"})
            QVERIFY(QFile::remove(dir.filePath(QString::fromLatin1(name))));
        QCOMPARE(request("GET", QStringLiteral("/ads/banner")).first, 204);
        // Cleared before ads goes out of scope, since the service was given a pointer to this
        // local object.
        web->setAds(nullptr);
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
        // The body holds a line break followed by text shaped like a STAT line. It must be refused
        // with 400 so nothing reaches the client.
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
        // Waits until the server counts this client, so a successful push has someone to reach. No
        // HELO is needed for that.
        QTRY_COMPARE_WITH_TIMEOUT(chat->clientCount(), 1, 5000);
        QCOMPARE(request("POST", path, body).first, status);
        // On refusal, latest with an empty prefix must return nothing. Otherwise the client waits
        // on the first three characters, "MSG" or "AD:", and must get the whole line.
        if (line.isEmpty())
            QCOMPARE(client.latest(""), QByteArray());
        else
            QCOMPARE(client.waitFor(line.left(3)), line);
    }
};

QTEST_GUILESS_MAIN(TestWebService)
#include "tst_webservice.moc"
