// The screen as a user sees it, grabbed offscreen: the indicators drawn in each state, the
// activity spinner, a layout that grows with the window, the photo in an area of its own, the
// status line, the hint for a refused character and the window title.
#include "ActivitySpinner.h"
#include "ClientFixture.h"
#include "ImageView.h"
#include "LocalHttpServer.h"
#include "LocalLineServer.h"
#include "SegmentedControl.h"
#include "Slider.h"
#include "Switch.h"
#include "WebView.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {
// Timeout in milliseconds for anything that waits on the local server's connection, a reply or a
// download.
constexpr int kWait = 10000;

// Colours the indicators and the selection are expected to be drawn in; near() allows each channel
// to differ by up to 12.
const QColor kConnected(0x2e, 0xaa, 0x4a);
const QColor kNotConnected(0xd6, 0x3b, 0x3b);
const QColor kFix(0x2f, 0x6f, 0xd6);
const QColor kNoFix(0x9a, 0x9a, 0x9a);

// True when red, green and blue each lie within 12 of the colour, so small differences in
// rendering still match.
bool near(QRgb pixel, const QColor& colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= 12 &&
           std::abs(qGreen(pixel) - colour.green()) <= 12 &&
           std::abs(qBlue(pixel) - colour.blue()) <= 12;
}

// Pixels of that colour within the widget's place on the grabbed screen.
int pixelsOf(const QImage& screen, const QWidget* root, const QWidget* w, const QColor& colour)
{
    // Clipped to the grabbed image, so a widget reaching past its edge is counted only where
    // pixels exist; QRect's bottom and right are inclusive, hence the <= loops.
    const QRect area = QRect(w->mapTo(root, QPoint()), w->size()).intersected(screen.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += near(screen.pixel(x, y), colour) ? 1 : 0;
    return n;
}

QRect placeOf(const QWidget* w, const QWidget* root)
{
    return QRect(w->mapTo(root, QPoint()), w->size());
}

// One client under test: a local line server, then a fixture pointed at its port with the given
// position text and the language preference set to English before start, so the English status
// strings compared below apply.
struct Client {
    LocalLineServer server;
    std::unique_ptr<ClientFixture> fixture;
    QuindleViewController* c = nullptr;

    explicit Client(const QString& position = QString())
    {
        server.listen();
        fixture = std::make_unique<ClientFixture>(server.port());
        fixture->options.positionText = position;
        fixture->defaults().setObject(QStringList{QStringLiteral("en")},
                                      QStringLiteral("AppleLanguages"));
        c = fixture->start();
    }
    QImage screen() const { return c->grab().toImage(); }
    void says(const QByteArray& line)
    {
        // The fixed 50 ms pause gives the client time to read and handle the line before the
        // caller checks what it changed.
        server.send(line);
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }
};
} // namespace

class TestScreenRendering : public QObject {
    Q_OBJECT
private slots:
    // Walks the link and position indicators through start, connected, connected with a position,
    // resized and lost. Each time it checks which image of a pair is shown and what colours the
    // grab holds there.
    void indicatorsAreDrawnInEachState()
    {
        Client client;
        QuindleViewController* c = client.c;
        struct Expect {
            const ImageView* shown;
            const ImageView* hidden;
            QColor colour;
            QColor absent;
        };
        // For each pair, the shown image must be visible and the other hidden, and at least 40 of
        // its pixels must have the expected colour. None of its pixels may have the colour of the
        // opposite state.
        auto check = [&](const char* when, std::initializer_list<Expect> expects) {
            const QImage screen = client.screen();
            for (const Expect& e : expects) {
                QVERIFY2(e.shown->isVisibleTo(c) && !e.hidden->isVisibleTo(c), when);
                QVERIFY2(pixelsOf(screen, c, e.shown, e.colour) >= 40, when);
                QVERIFY2(pixelsOf(screen, c, e.shown, e.absent) == 0, when);
            }
        };
        // Before any fix and before the connection is up: not connected, no fix.
        QVERIFY(!c->connectedOn->isVisibleTo(c));
        check("at start", {{c->connectedOff, c->connectedOn, kNotConnected, kConnected},
                           {c->gpsOff, c->gpsOn, kNoFix, kFix}});

        QTRY_VERIFY_WITH_TIMEOUT(c->switchConnected->isOn(), kWait);
        check("connected", {{c->connectedOn, c->connectedOff, kConnected, kNotConnected},
                            {c->gpsOff, c->gpsOn, kNoFix, kFix}});

        // Feeds a position straight to the controller, with no position source involved.
        c->gotPosition(59.3293, 18.0686);
        check("connected with a fix", {{c->connectedOn, c->connectedOff, kConnected, kNotConnected},
                                       {c->gpsOn, c->gpsOff, kFix, kNoFix}});

        // The drawings survive a resize of the window (they used to be cleared by it).
        c->window()->resize(700, 900);
        QTRY_COMPARE(c->window()->size(), QSize(700, 900));
        check("resized", {{c->connectedOn, c->connectedOff, kConnected, kNotConnected},
                          {c->gpsOn, c->gpsOff, kFix, kNoFix}});

        // Dropping the client from the server side must turn the connection switch off, while the
        // position indicator keeps its state.
        client.server.disconnectClient();
        QTRY_VERIFY_WITH_TIMEOUT(!c->switchConnected->isOn(), kWait);
        check("lost", {{c->connectedOff, c->connectedOn, kNotConnected, kConnected},
                       {c->gpsOn, c->gpsOff, kFix, kNoFix}});
        QVERIFY(c->labelStatus->text().contains(QStringLiteral("Connection lost, retrying in")));
    }

    void spinnerTurnsWhileSomethingRuns()
    {
        Client client;
        QuindleViewController* c = client.c;
        QVERIFY(!c->activitySpinner->isVisible());
        c->networkActivityIndicator()->setVisible(true);
        QVERIFY(c->activitySpinner->isVisible());
        QVERIFY(c->activitySpinner->isRunning());
        QVERIFY(pixelsOf(client.screen(), c, c->activitySpinner, ActivitySpinner::dotColor()) > 0);
        c->networkActivityIndicator()->setVisible(false);
        QVERIFY(!c->activitySpinner->isVisible());
        QCOMPARE(pixelsOf(client.screen(), c, c->activitySpinner, ActivitySpinner::dotColor()), 0);
    }

    void layoutGrowsWithTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("phone form") << QSize(320, 480);
        QTest::newRow("wide") << QSize(900, 600);
        QTest::newRow("tall") << QSize(400, 1000);
    }
    // The minimum size hint must fit within 320×480, so every row's size is reachable. After the
    // resize, every control must lie inside the controller and overlap no other.
    void layoutGrowsWithTheWindow()
    {
        QFETCH(QSize, size);
        Client client;
        QuindleViewController* c = client.c;
        QCOMPARE(c->window()->minimumSizeHint().boundedTo(QSize(320, 480)),
                 c->window()->minimumSizeHint());
        c->window()->resize(size);
        QTRY_COMPARE(c->size(), c->window()->size());
        QCOMPARE(c->size(), size);
        const QRect inside = c->rect();
        const QList<QWidget*> controls{c->switchConnected, c->switchGPS,   c->channel,
                                       c->textAnyChannel,  c->slider,      c->labelRange,
                                       c->middleArea,      c->buttonTalk,  c->buttonReplay,
                                       c->buttonDislike,   c->photoButton, c->buttonInvite,
                                       c->buttonFacebook,  c->labelStatus, c->adStrip};
        // Pairwise check: 15 controls give 210 ordered pairs, and a failure names both widgets.
        for (QWidget* w : controls) {
            QVERIFY2(inside.contains(placeOf(w, c)), qPrintable(w->objectName()));
            for (QWidget* other : controls)
                if (other != w)
                    QVERIFY2(!placeOf(w, c).intersects(placeOf(other, c)),
                             qPrintable(w->objectName() + QLatin1Char('/') + other->objectName()));
        }
        // The talk button takes the width, the middle area the height that is to spare.
        QVERIFY(c->buttonTalk->width() >= size.width() - 20);
        QVERIFY(c->channel->width() >= size.width() - 20);
        // The middle area is required to take over a third of the height only from 900 pixels
        // tall.
        if (size.height() >= 900)
            QVERIFY(c->middleArea->height() > size.height() / 3);
        // The selected channel stands out: its segment is drawn in the selection colour.
        QVERIFY(pixelsOf(client.screen(), c, c->channel->segmentButton(0), kFix) > 100);
    }

    void photoHasAnAreaOfItsOwn_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("phone form") << QSize(320, 480);
        QTest::newRow("large") << QSize(800, 900);
    }
    void photoHasAnAreaOfItsOwn()
    {
        QFETCH(QSize, size);
        LocalHttpServer http;
        QVERIFY(http.listen());
        // A plain magenta image, so its pixels can be counted on the grab and told apart from
        // everything else on screen.
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(QColor(0xff, 0x00, 0xff));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        http.route("/p.png", {200, "image/png", png, {}, 0, false});

        Client client;
        QuindleViewController* c = client.c;
        c->window()->resize(size);
        QTRY_VERIFY_WITH_TIMEOUT(c->switchConnected->isOn(), kWait);
        QVERIFY(!c->photoCloseButton->isVisibleTo(c));
        // The FOTO line names the served PNG; the photo view then fades in, and the wait ends when
        // its alpha reaches exactly 1.0.
        client.says("FOTO: " + http.baseUrl() + "/p.png\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(c->photoView->alpha(), 1.0, kWait);
        QVERIFY(c->photoView->isVisible());
        QVERIFY(c->photoCloseButton->isVisible());

        // The photo must cover none of the main controls, checked both by geometry and by the
        // absence of magenta inside them.
        const QRect photo = placeOf(c->photoView, c);
        for (QWidget* w :
             {static_cast<QWidget*>(c->buttonTalk), static_cast<QWidget*>(c->labelStatus),
              static_cast<QWidget*>(c->channel), static_cast<QWidget*>(c->slider),
              static_cast<QWidget*>(c->switchConnected)})
            QVERIFY2(!photo.intersects(placeOf(w, c)), qPrintable(w->objectName()));
        const QImage screen = client.screen();
        QVERIFY(pixelsOf(screen, c, c->photoView, QColor(0xff, 0x00, 0xff)) > 1000);
        QCOMPARE(pixelsOf(screen, c, c->buttonTalk, QColor(0xff, 0x00, 0xff)), 0);
        QCOMPARE(pixelsOf(screen, c, c->labelStatus, QColor(0xff, 0x00, 0xff)), 0);

        QTest::mouseClick(c->photoCloseButton, Qt::LeftButton);
        // Closing is immediate: alpha is already 0 right after the click, with no wait.
        QCOMPARE(c->photoView->alpha(), 0.0);
        QVERIFY(!c->photoCloseButton->isVisible());
        QVERIFY(c->historyList->isVisible());
        // The whole controller is scanned, not just the photo's place, so no trace of the image
        // may remain anywhere.
        QCOMPARE(pixelsOf(client.screen(), c, c, QColor(0xff, 0x00, 0xff)), 0);
    }

    void statusLineSaysWhereTheUserIs()
    {
        Client client;
        QuindleViewController* c = client.c;
        QTRY_VERIFY_WITH_TIMEOUT(c->switchConnected->isOn(), kWait);
        // HELO carries host, this server's port, a service URL and the user id. In STAT, the first
        // field is the listener count and the second the online count, as the status texts below
        // show for 0,4 and 2,4.
        client.says("HELO: 127.0.0.1," + QByteArray::number(client.server.port()) +
                    ",http://127.0.0.1:9/QuindleWS/Service1.asmx,u7\r\nSTAT: 0,4,x,0,1\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(c->USER_ID, QStringLiteral("u7"), kWait);
        // Segment 1 is the channel the expected text names as CHAT-en.
        QTest::mouseClick(c->channel->segmentButton(1), Qt::LeftButton);
        const QString where =
            QStringLiteral("Channel CHAT-en · Connected to 127.0.0.1:%1").arg(client.server.port());
        QVERIFY2(c->labelStatus->text().startsWith(where), qPrintable(c->labelStatus->text()));
        QVERIFY(c->labelStatus->text().contains(QStringLiteral("nobody would hear you")));
        client.says("STAT: 2,4,x,0,1\r\n");
        QVERIFY(c->labelStatus->text().endsWith(QStringLiteral("2 listeners in range, 4 online")));
        QVERIFY(c->labelStatus->isVisible());
        // The status line must end within the controller's height, so it is not cut off at the
        // bottom.
        QVERIFY(placeOf(c->labelStatus, c).bottom() <= c->height());
    }

    // Typing into the free channel field: letters pass, while an underscore is dropped and raises
    // the hint, which hides itself again within kWait.
    void refusedCharacterSaysWhy()
    {
        Client client;
        QuindleViewController* c = client.c;
        // Activation and focus put the field in the state it has when the user types into it.
        c->window()->activateWindow();
        c->textAnyChannel->setFocus();
        QVERIFY(!c->labelChannelHint->isVisible());
        QTest::keyClicks(c->textAnyChannel, QStringLiteral("ab"));
        QVERIFY(!c->labelChannelHint->isVisible());
        QTest::keyClicks(c->textAnyChannel, QStringLiteral("_"));
        QCOMPARE(c->textAnyChannel->text(), QStringLiteral("ab"));
        QVERIFY(c->labelChannelHint->isVisible());
        QCOMPARE(c->labelChannelHint->text(), QStringLiteral("letters, digits and - only"));
        // It goes by itself after a few seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!c->labelChannelHint->isVisible(), kWait);
    }

    void windowTitleNamesTheProfileThenTheUser()
    {
        Client client;
        QuindleViewController* c = client.c;
        // Before HELO names a user, the title carries the last path component of the profile
        // directory.
        const QString profile = QFileInfo(client.fixture->options.profileDir).fileName();
        QCOMPARE(c->window()->windowTitle(), QStringLiteral("Quindle — ") + profile);
        QTRY_VERIFY_WITH_TIMEOUT(c->switchConnected->isOn(), kWait);
        client.says("HELO: 127.0.0.1," + QByteArray::number(client.server.port()) +
                    ",http://127.0.0.1:9/QuindleWS/Service1.asmx,u42\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(c->window()->windowTitle(), QStringLiteral("Quindle — u42"),
                                  kWait);
    }
};

QTEST_MAIN(TestScreenRendering)
#include "tst_screenrendering.moc"
