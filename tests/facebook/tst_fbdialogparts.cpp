/*
 * Checks the dialogs' pure helpers against fixed expectations, with no network or window involved.
 * Most slots are data-driven: a `_data` slot fills named rows of inputs and expected outputs, then
 * the matching slot fetches one row per run and compares. The covered helpers build page URLs and
 * multipart post bodies, pull the auth token out of a callback URL, assemble the parameter tables
 * of the login, permission and feed dialogs, and compute the frame, rotation, keyboard insets and
 * inner layout for each device orientation.
 */
#include "FBDialogGeometry.h"
#include "FBDialogRequest.h"
#include "FBLoginDialog.h"
#include "FBRequest.h"
#include "FBSession.h"

#include <QTest>
#include <QUrlQuery>

#include <cmath>

using Params = FBDialogParams;
// Registers `std::optional<QString>` with the meta-type system; without it `QTest::addColumn` and
// `QFETCH` in the auth-token test would not compile.
Q_DECLARE_METATYPE(std::optional<QString>)

// The pieces of the dialogs that are plain arithmetic and text: page URLs, posted forms, the
// login token, the parameter tables, and the frame's geometry.
class TestFBDialogParts : public QObject {
    Q_OBJECT
private slots:
    void generateURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<Params>("params");
        QTest::addColumn<QByteArray>("expected");
        const QString base = QStringLiteral("http://www.example.org/login.php");
        QTest::newRow("no parameters: the base unchanged")
            << base << Params{} << QByteArray("http://www.example.org/login.php");
        // Parameters are not sorted: `z` stays before `a` in the query.
        QTest::newRow("in the given order")
            << base
            << Params{{QStringLiteral("z"), QStringLiteral("1")},
                      {QStringLiteral("a"), QStringLiteral("2")}}
            << QByteArray("http://www.example.org/login.php?z=1&a=2");
        // Every reserved character in a value is percent-escaped, so a nested URL such as `next`
        // cannot leak its own `?` or `&` into the outer query.
        QTest::newRow("reserved characters of values escaped")
            << base
            << Params{{QStringLiteral("next"), QStringLiteral("fbconnect://success?x=1&y=2")},
                      {QStringLiteral("q"), QStringLiteral("a+b c/d#e")}}
            << QByteArray("http://www.example.org/login.php?next=fbconnect%3A%2F%2Fsuccess%3Fx%"
                          "3D1%26y%3D2&q=a%2Bb%20c%2Fd%23e");
        // Names are escaped the same way, and non-ASCII text goes out as UTF-8 bytes, so é becomes
        // %C3%A9.
        QTest::newRow("names escaped too")
            << base << Params{{QStringLiteral("a&b=c"), QStringLiteral("\u00e9")}}
            << QByteArray("http://www.example.org/login.php?a%26b%3Dc=%C3%A9");
        // When the base already carries a query, new parameters are joined with `&` after it
        // instead of starting a second `?`.
        QTest::newRow("a base with a query goes on with &")
            << base + QStringLiteral("?k=v") << Params{{QStringLiteral("a"), QStringLiteral("b")}}
            << QByteArray("http://www.example.org/login.php?k=v&a=b");
    }
    void generateURL()
    {
        QFETCH(QString, base);
        QFETCH(Params, params);
        QFETCH(QByteArray, expected);
        const QUrl url = FBGenerateURL(base, params);
        QCOMPARE(url.toEncoded(), expected);
        // Each value comes back whole.
        const QUrlQuery query(url);
        // The lookup key is percent-encoded first, because an escaped name like `a&b=c` only
        // matches in its encoded form; the fully decoded value must equal the original.
        for (const auto& [name, value] : params)
            QCOMPARE(query.queryItemValue(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                                          QUrl::FullyDecoded),
                     value);
    }

    void generatePostBody()
    {
        // With no parameters there is no body at all, only an empty optional.
        QVERIFY(!FBGeneratePostBody({}));
        const QByteArray b = kStringBoundary;
        // Each part is `--boundary`, a Content-Disposition line naming the field, a blank line and
        // the value, and the body ends with `--boundary--`; the boundary value itself is taken
        // from `kStringBoundary` and never spelled out here.
        QCOMPARE(*FBGeneratePostBody({{QStringLiteral("one"), QStringLiteral("1")}}),
                 QByteArray("--" + b +
                            "\r\nContent-Disposition: form-data; name=\"one\"\r\n\r\n1"
                            "\r\n--" +
                            b + "--\r\n"));
        // Values are written raw, not escaped: the embedded CRLF survives, é appears as its two
        // UTF-8 bytes, and fields keep their given order.
        QCOMPARE(*FBGeneratePostBody({{QStringLiteral("b"), QStringLiteral("x\r\ny")},
                                      {QStringLiteral("a"), QStringLiteral("\u00e9")}}),
                 QByteArray("--" + b +
                            "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n"
                            "x\r\ny\r\n--" +
                            b +
                            "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\xc3\xa9\r\n--" +
                            b + "--\r\n"));
    }

    void authToken_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("plain") << "fbconnect://success?auth_token=abc"
                               << std::optional<QString>(QStringLiteral("abc"));
        QTest::newRow("among others") << "fbconnect://success?x=1&auth_token=abc&y=2"
                                      << std::optional<QString>(QStringLiteral("abc"));
        // The token value is percent-decoded before it is returned.
        QTest::newRow("decoded") << "fbconnect://success?auth_token=a%2Bb%26c%3D"
                                 << std::optional<QString>(QStringLiteral("a+b&c="));
        // The name must match whole, so `xauth_token` is ignored, and an empty value counts as no
        // token at all.
        QTest::newRow("not inside another name")
            << "fbconnect://success?xauth_token=bad" << std::optional<QString>();
        QTest::newRow("other name first, then the real one")
            << "fbconnect://success?xauth_token=bad&auth_token=good"
            << std::optional<QString>(QStringLiteral("good"));
        QTest::newRow("none") << "fbconnect://success" << std::optional<QString>();
        QTest::newRow("empty") << "fbconnect://success?auth_token=" << std::optional<QString>();
    }
    void authToken()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, token);
        QCOMPARE(FBAuthTokenFromURL(QUrl(url)), token);
    }

    void parameterTables()
    {
        // Only `connected` gets a session key (`SK`) through `begin`; `anonymous` never does,
        // which is what splits the expected tables below.
        FBSession connected(QStringLiteral("KEY"), QStringLiteral("S"), std::nullopt);
        connected.begin(5, QStringLiteral("SK"), std::nullopt, {});
        FBSession anonymous(QStringLiteral("KEY"), QStringLiteral("S"), std::nullopt);
        // Joins the table as plain `name=value` pairs with no escaping, so each expected string
        // reads exactly as the table holds it.
        auto names = [](const Params& params) {
            QStringList list;
            for (const auto& [name, value] : params)
                list << name + QLatin1Char('=') + value;
            return list.join(QLatin1Char('&'));
        };
        // The login page needs no session key.
        const QString login = QStringLiteral(
            "fbconnect=1&connect_display=touch&api_key=KEY&next=fbconnect://success");
        QCOMPARE(names(FBLoginPageParams(&connected)), login);
        QCOMPARE(names(FBLoginPageParams(&anonymous)), login);
        // The permission page uses `fbconnect:success` without slashes, unlike the login page's
        // `next`.
        QCOMPARE(names(FBPermissionPageParams(&connected, QStringLiteral("offline_access"))),
                 QStringLiteral("display=touch&api_key=KEY&session_key=SK&ext_perm=offline_access&"
                                "next=fbconnect:success&cancel=fbconnect:cancel"));
        // Without a session key a table stops there.
        QCOMPARE(names(FBPermissionPageParams(&anonymous, QStringLiteral("offline_access"))),
                 QStringLiteral("display=touch&api_key=KEY"));
        // With no permission asked for, the table ends right after the session key.
        QCOMPARE(names(FBPermissionPageParams(&connected, std::nullopt)),
                 QStringLiteral("display=touch&api_key=KEY&session_key=SK"));
        QCOMPARE(names(FBStreamFormParams(&anonymous, {}, {}, {}, {})),
                 QStringLiteral("api_key=KEY"));
        // A feed dialog whose texts were never set sends them empty.
        FBStreamDialog unset(&connected);
        // Every text getter of a fresh `FBStreamDialog` must yield an empty value, so all four
        // fields appear with nothing after `=`.
        QCOMPARE(names(FBStreamFormParams(&connected, unset.attachment(), unset.actionLinks(),
                                          unset.targetId(), unset.userMessagePrompt())),
                 QStringLiteral("api_key=KEY&session_key=SK&preview=1&callback=fbconnect:success&"
                                "cancel=fbconnect:cancel&attachment=&action_links=&target_id=&"
                                "user_message_prompt="));
    }

    void sizeToFitOrientation_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("tablet");
        QTest::addColumn<QRectF>("expected");
        QTest::addColumn<QPointF>("center");
        const QRectF phone(0, 20, 320, 460);
        // A phone keeps 10 points of padding: 320 − 20 = 300 wide and 460 − 20 = 440 high, centred
        // at (0 + 320/2, 20 + 460/2) = (160, 250).
        QTest::newRow("phone portrait")
            << phone << 1 << false << QRectF(10, 10, 300, 440) << QPointF(160, 250);
        QTest::newRow("phone upside down")
            << phone << 2 << false << QRectF(10, 10, 300, 440) << QPointF(160, 250);
        // Both landscape orientations swap width and height but keep the same centre.
        QTest::newRow("phone landscape")
            << phone << 3 << false << QRectF(10, 10, 440, 300) << QPointF(160, 250);
        QTest::newRow("phone other landscape")
            << phone << 4 << false << QRectF(10, 10, 440, 300) << QPointF(160, 250);
        // On a tablet the size is 0.6 of the frame less the padding, floored: 768 × 0.6 − 20 =
        // 440.8 → 440 and 1004 × 0.6 − 20 = 582.4 → 582; the centre is (384, 20 + 502) = (384,
        // 522).
        QTest::newRow("tablet: 0.6 of the frame") << QRectF(0, 20, 768, 1004) << 1 << true
                                                  << QRectF(10, 10, 440, 582) << QPointF(384, 522);
        // 321 × 0.6 − 20 = 172.6 → 172 and 481 × 0.6 − 20 = 268.6 → 268, while the centre 1 +
        // 160.5 = 161.5 and 1 + 240.5 = 241.5 rounds up to (162, 242).
        QTest::newRow("odd sizes round down, centre rounds up")
            << QRectF(1, 1, 321, 481) << 1 << true << QRectF(10, 10, 172, 268) << QPointF(162, 242);
    }
    void sizeToFitOrientation()
    {
        QFETCH(QRectF, frame);
        QFETCH(int, orientation);
        QFETCH(bool, tablet);
        QFETCH(QRectF, expected);
        QFETCH(QPointF, center);
        const FBDialogFit fit = FBSizeToFitOrientation(frame, orientation, tablet);
        QCOMPARE(fit.frame, expected);
        QCOMPARE(fit.center, center);
    }

    void orientationRules()
    {
        struct Row {
            int orientation;
            double radians;
            QPointF unitX; // where (1, 0) goes
        };
        // The literals carry only float precision; `QCOMPARE` on doubles compares fuzzily, so they
        // still match. Orientations outside 1–4, here 0 and 7, fall back to no rotation and the
        // identity transform.
        const Row rows[] = {{1, 0.0, {1, 0}},       {2, -3.1415927, {-1, 0}},
                            {3, 1.5707964, {0, 1}}, {4, 4.712389, {0, -1}},
                            {0, 0.0, {1, 0}},       {7, 0.0, {1, 0}}};
        for (const Row& row : rows) {
            QCOMPARE(FBRotationForOrientation(row.orientation), row.radians);
            // Checks where the x unit vector lands rather than the matrix entries, with a 1e-6
            // tolerance for sine and cosine rounding.
            const QPointF mapped = FBTransformForOrientation(row.orientation).map(QPointF(1, 0));
            QVERIFY2(std::abs(mapped.x() - row.unitX.x()) < 1e-6 &&
                         std::abs(mapped.y() - row.unitX.y()) < 1e-6,
                     qPrintable(QString::number(row.orientation)));
        }
        // Only a valid orientation other than the one fitted turns the dialog.
        const int cases[][3] = {{1, 0, 1}, {1, 1, 0}, {3, 1, 1}, {4, 4, 0}, {0, 1, 0}, {5, 1, 0}};
        for (const auto& c : cases)
            QCOMPARE(FBShouldRotateToOrientation(c[0], c[1]), bool(c[2]));
        // A desktop screen that never turns is upright; turned screens map by quarter turns.
        QCOMPARE(
            FBInterfaceOrientationFromScreen(Qt::LandscapeOrientation, Qt::LandscapeOrientation),
            1);
        // The result is relative to the screen's native orientation: a portrait-native screen
        // shown landscape gives 3, while a landscape-native screen shown portrait gives 4.
        QCOMPARE(
            FBInterfaceOrientationFromScreen(Qt::PortraitOrientation, Qt::LandscapeOrientation), 3);
        QCOMPARE(FBInterfaceOrientationFromScreen(Qt::PortraitOrientation,
                                                  Qt::InvertedPortraitOrientation),
                 2);
        QCOMPARE(FBInterfaceOrientationFromScreen(Qt::PortraitOrientation,
                                                  Qt::InvertedLandscapeOrientation),
                 4);
        QCOMPARE(
            FBInterfaceOrientationFromScreen(Qt::LandscapeOrientation, Qt::PortraitOrientation), 4);
    }

    void keyboardInsets_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("tablet");
        QTest::addColumn<QMarginsF>("insets");
        // Only phone landscape gets insets; portrait and every tablet orientation get empty
        // margins.
        QTest::newRow("phone portrait: nothing") << 1 << false << QMarginsF();
        QTest::newRow("phone landscape") << 3 << false << QMarginsF(20, 42, 20, 42);
        QTest::newRow("phone other landscape") << 4 << false << QMarginsF(20, 42, 20, 42);
        QTest::newRow("tablet landscape: nothing") << 3 << true << QMarginsF();
    }
    void keyboardInsets()
    {
        QFETCH(int, orientation);
        QFETCH(bool, tablet);
        QFETCH(QMarginsF, insets);
        // The keyboard height argument is fixed at 22 for every row.
        QCOMPARE(FBKeyboardInsets(orientation, 22, tablet), insets);
    }

    void layout()
    {
        // Lays out a 300 × 440 dialog with a 16 × 16 icon; the third argument also shrinks the
        // title width.
        const FBDialogLayout l = FBLayoutDialog(QSizeF(300, 440), QSizeF(16, 16), 17);
        QCOMPARE(l.title, QRectF(42, 10, 278 - (17 + 16 + 16), 25));
        QCOMPARE(l.icon, QRectF(18, 14, 16, 16));
        QCOMPARE(l.closeButton, QRectF(265, 10, 25, 25));
        // The web view is inset on both sides, 300 − 22 = 278 wide, and spans from y 35 to 11
        // above the bottom: 440 − 35 − 11 = 394.
        QCOMPARE(l.webView, QRectF(11, 35, 278, 394));
    }
};

QTEST_MAIN(TestFBDialogParts)
#include "tst_fbdialogparts.moc"
