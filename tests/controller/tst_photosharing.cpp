#include "Base64.h"
#include "ClientFixture.h"
#include "LocalHttpServer.h"
#include "LocalLineServer.h"
#include "SegmentedControl.h"

#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

class TestPhotoSharing : public QObject {
    Q_OBJECT
private slots:
    void withoutACameraTheUserIsTold()
    {
        LocalLineServer chat;
        QVERIFY(chat.listen());
        ClientFixture f(chat.port());
        QuindleViewController* c = f.start();
        QTest::mouseClick(c->photoButton, Qt::LeftButton);
        QCOMPARE(c->alertLog()->entries().size(), 1);
        QCOMPARE(c->alertLog()->entries()[0].title, QStringLiteral("No camera"));
        QCOMPARE(c->alertLog()->entries()[0].message,
                 QStringLiteral("No camera detected! Photos can not be sent."));
    }

    void photoIsSqueezedAndShared()
    {
        QTemporaryDir dir;
        QImage portrait(300, 600, QImage::Format_RGB32);
        portrait.fill(Qt::blue);
        const QString camera = dir.filePath(QStringLiteral("camera.png"));
        QVERIFY(portrait.save(camera));

        LocalLineServer chat;
        QVERIFY(chat.listen());
        LocalHttpServer web;
        QVERIFY(web.listen());
        ClientFixture f(chat.port(), 3600.0, QString::fromLatin1(web.baseUrl()));
        f.options.cameraFile = camera;
        f.defaults().setObject(QStringList{QStringLiteral("en")}, QStringLiteral("AppleLanguages"));
        QuindleViewController* c = f.start();
        QTRY_VERIFY_WITH_TIMEOUT(chat.connectionCount() == 1, 10000);
        chat.send("HELO: 127.0.0.1," + QByteArray::number(chat.port()) + "," + web.baseUrl() +
                  "/QuindleWS/Service1.asmx,u9\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(c->USER_ID, QStringLiteral("u9"), 10000);
        QTest::mouseClick(c->channel->segmentButton(1), Qt::LeftButton);

        QTest::mouseClick(c->photoButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(web.requests().size(), 1, 10000);
        const QByteArray body = web.requests()[0].body;
        QCOMPARE(web.requests()[0].path, QByteArray("/QuindleWS/Service1.asmx"));
        QVERIFY(body.contains("<username>u9</username>"));
        QVERIFY(body.contains("<filter>CHAT-en</filter>"));
        QVERIFY(body.contains("<ext>jpg</ext>"));
        const QRegularExpression photo(QStringLiteral("<photoFile>([^<]*)</photoFile>"));
        const auto m = photo.match(QString::fromUtf8(body));
        QVERIFY(m.hasMatch());
        const auto jpeg = Base64::decode(m.captured(1));
        QVERIFY(jpeg);
        const QImage sent = QImage::fromData(*jpeg, "JPG");
        QCOMPARE(sent.size(), QSize(320, 240));
        // The controls are restored from the settings afterwards: the channel stays.
        QCOMPARE(c->channel->selectedSegmentIndex(), 1);
    }
};

QTEST_MAIN(TestPhotoSharing)
#include "tst_photosharing.moc"
