/*
 * Runs a real client whose camera picker reads an image file, with a LocalLineServer for chat and
 * a LocalHttpServer as the web service. One test checks the alert and the command error on a
 * machine without a camera. The data-driven test walks each sequence of picker steps and checks
 * several things: controls changed while the picker is open come back from the stored settings,
 * and scripts are refused meanwhile. It also checks that exactly one upload reaches the service
 * path, carrying the user, the filter, the extension and a base64 JPEG of 320 by 240. When a
 * sequence sends nothing, a scripted photo makes that one upload.
 */
#include "Base64.h"
#include "ClientFixture.h"
#include "ImagePicker.h"
#include "LocalHttpServer.h"
#include "LocalLineServer.h"
#include "SegmentedControl.h"
#include "Slider.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

// The camera picker of a real client, fed by an image file: what it shows, what each way of
// closing it sends, and the controls restored from the stored settings afterwards.
class TestPhotoSharing : public QObject {
    Q_OBJECT

    static QList<LocalHttpServer::Request> uploads(const LocalHttpServer& web)
    {
        // Keeps only requests to the service path. Any other request the web server records is
        // ignored when counting uploads.
        QList<LocalHttpServer::Request> out;
        for (const auto& r : web.requests()) {
            if (r.path == "/QuindleWS/Service1.asmx")
                out.append(r);
        }
        return out;
    }

private slots:
    void withoutACameraTheUserIsTold()
    {
        // The alert path is reachable only without a camera, so a machine with one skips the test.
        if (isCameraAvailable(QString()))
            QSKIP("this machine has a camera");
        LocalLineServer chat;
        QVERIFY(chat.listen());
        ClientFixture f(chat.port());
        QuindleViewController* c = f.start();
        QTest::mouseClick(c->photoButton, Qt::LeftButton);
        QCOMPARE(c->alertLog()->entries().size(), 1);
        QCOMPARE(c->alertLog()->entries()[0].title, QStringLiteral("No camera"));
        QCOMPARE(c->alertLog()->entries()[0].message,
                 QStringLiteral("No camera detected! Photos can not be sent."));
        // No picker is created, and a script asking for a picture gets the not-open error.
        QVERIFY(!c->imagePicker());
        QString error;
        c->runCommand({QStringLiteral("photo-take")}, &error);
        QCOMPARE(error, QStringLiteral("the camera is not open"));
    }

    // Steps starting with "rpc " go through runCommand with that word dropped. sent says whether
    // these steps alone should make the upload.
    void pickerSteps_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("sent");
        QTest::newRow("cancel") << QStringList{QStringLiteral("cancel")} << false;
        QTest::newRow("take, use")
            << QStringList{QStringLiteral("take"), QStringLiteral("use")} << true;
        QTest::newRow("take, retake, use")
            << QStringList{QStringLiteral("take"), QStringLiteral("retake"), QStringLiteral("take"),
                           QStringLiteral("use")}
            << true;
        QTest::newRow("take, retake, cancel")
            << QStringList{QStringLiteral("take"), QStringLiteral("retake"),
                           QStringLiteral("cancel")}
            << false;
        QTest::newRow("window closed") << QStringList{QStringLiteral("close")} << false;
        QTest::newRow("script takes") << QStringList{QStringLiteral("rpc photo-take")} << true;
        QTest::newRow("script cancels") << QStringList{QStringLiteral("rpc photo-cancel")} << false;
    }

    void pickerSteps()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, sent);
        // A portrait picture, red above and blue below: squeezed, both halves stay.
        QTemporaryDir dir;
        // 300 wide by 600 tall: red rows 0 to 299 and blue rows 300 to 599. In the 240-row shared
        // image, row 50 lies in the red half and row 190 in the blue half.
        QImage portrait(300, 600, QImage::Format_RGB32);
        portrait.fill(Qt::red);
        for (int y = 300; y < 600; ++y)
            for (int x = 0; x < 300; ++x)
                portrait.setPixel(x, y, qRgb(0, 0, 255));
        const QString camera = dir.filePath(QStringLiteral("camera.png"));
        QVERIFY(portrait.save(camera));

        LocalLineServer chat;
        QVERIFY(chat.listen());
        LocalHttpServer web;
        QVERIFY(web.listen());
        ClientFixture f(chat.port(), 3600.0, QString::fromLatin1(web.baseUrl()));
        f.options.cameraFile = camera;
        // With en preferred, segment 1 gives the filter CHAT-en.
        f.defaults().setObject(QStringList{QStringLiteral("en")}, QStringLiteral("AppleLanguages"));
        QuindleViewController* c = f.start();
        QTRY_VERIFY_WITH_TIMEOUT(chat.connectionCount() == 1, 10000);
        // The HELO line points the service URL at the local web server and assigns the id u9,
        // which the upload must carry.
        chat.send("HELO: 127.0.0.1," + QByteArray::number(chat.port()) + "," + web.baseUrl() +
                  "/QuindleWS/Service1.asmx,u9\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(c->USER_ID, QStringLiteral("u9"), 10000);
        QTest::mouseClick(c->channel->segmentButton(1), Qt::LeftButton);
        // Kept to prove that the slider is restored after the picker closes.
        const float slider = c->slider->floatValue();

        QTest::mouseClick(c->photoButton, Qt::LeftButton);
        ImagePicker* picker = c->imagePicker();
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        // The picker must block the main window.
        QVERIFY(picker->windowModality() != Qt::NonModal);
        QCOMPARE(picker->stageName(), QStringLiteral("preview"));
        QCOMPARE(c->visibleState().value(QStringLiteral("camera")).toString(),
                 QStringLiteral("preview"));
        // The preview shows the camera's picture.
        const auto labels = picker->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](const QLabel* l) {
            return l->isVisible() && !l->pixmap().isNull();
        }));

        // Controls changed while the picker is open are taken back from the stored settings;
        // a script cannot change them meanwhile.
        c->channel->setSelectedSegmentIndex(3);
        // Moves the slider to the other half of its range, so it surely differs from the stored
        // value.
        c->slider->setFloatValue(slider < 50 ? 90 : 10);
        QString error;
        c->runCommand({QStringLiteral("channel"), QStringLiteral("2")}, &error);
        // runCommand returns its refusal through error while the picker is open.
        QVERIFY(error.startsWith(QStringLiteral("the camera is open")));

        for (const QString& step : steps) {
            error.clear();
            if (step == QLatin1String("take")) {
                QTest::mouseClick(picker->takeButton(), Qt::LeftButton);
                // Taking is asynchronous, so the test waits for the review stage. The taken image
                // keeps the camera file's full 300 by 600.
                QTRY_COMPARE_WITH_TIMEOUT(picker->stageName(), QStringLiteral("review"), 10000);
                QCOMPARE(picker->takenImage().size(), portrait.size());
                QVERIFY(picker->useButton()->isVisible());
                QVERIFY(picker->retakeButton()->isVisible());
            } else if (step == QLatin1String("use")) {
                QTest::mouseClick(picker->useButton(), Qt::LeftButton);
            } else if (step == QLatin1String("retake")) {
                QTest::mouseClick(picker->retakeButton(), Qt::LeftButton);
                QCOMPARE(picker->stageName(), QStringLiteral("preview"));
            } else if (step == QLatin1String("cancel")) {
                QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
            } else if (step == QLatin1String("close")) {
                picker->close();
            } else {
                // For example, "rpc photo-take" becomes the single word photo-take.
                c->runCommand(step.split(QLatin1Char(' ')).mid(1), &error);
                QVERIFY2(error.isEmpty(), qPrintable(error));
            }
        }
        // Every way of closing ends with no picker and no camera entry in the visible state, and
        // with segment 1, the kept slider value and CHAT-en restored.
        QTRY_VERIFY_WITH_TIMEOUT(!c->imagePicker(), 10000);
        QCOMPARE(c->visibleState().value(QStringLiteral("camera")).isNull(), true);
        QCOMPARE(c->channel->selectedSegmentIndex(), 1);
        QCOMPARE(c->slider->floatValue(), slider);
        QCOMPARE(c->channelFilter, QStringLiteral("CHAT-en"));

        if (!sent) {
            // Nothing went out; the next photo is the first upload.
            QVERIFY(!c->networkActivityIndicator()->isVisible());
            c->runCommand({QStringLiteral("photo")}, &error);
            c->runCommand({QStringLiteral("photo-take")}, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        // Either path must end with exactly one upload.
        QTRY_COMPARE_WITH_TIMEOUT(uploads(web).size(), 1, 10000);
        const QByteArray body = uploads(web)[0].body;
        QVERIFY(body.contains("<username>u9</username>"));
        QVERIFY(body.contains("<filter>CHAT-en</filter>"));
        QVERIFY(body.contains("<ext>jpg</ext>"));
        const QRegularExpression photo(QStringLiteral("<photoFile>([^<]*)</photoFile>"));
        const auto m = photo.match(QString::fromUtf8(body));
        QVERIFY(m.hasMatch());
        // The decode result is checked before it is dereferenced.
        const auto jpeg = Base64::decode(m.captured(1));
        QVERIFY(jpeg);
        const QImage shared = QImage::fromData(*jpeg, "JPG");
        // The 300 by 600 picture arrives as 320 by 240.
        QCOMPARE(shared.size(), QSize(320, 240));
        QVERIFY(shared.pixelColor(160, 50).red() > 200 && shared.pixelColor(160, 50).blue() < 60);
        QVERIFY(shared.pixelColor(160, 190).blue() > 200 && shared.pixelColor(160, 190).red() < 60);
    }
};

// Uses a full application because the picker and controller are widgets.
QTEST_MAIN(TestPhotoSharing)
#include "tst_photosharing.moc"
