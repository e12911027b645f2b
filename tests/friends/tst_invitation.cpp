/*
 * Pins the exact texts an invitation is built from, using data-driven Qt tests in which each _data
 * slot supplies the rows for its namesake. JSON string escaping is checked both as text and by
 * parsing it back, and the same JSON reader confirms the wall-post attachment, also for addresses
 * crafted to break out of their strings. The mail body, its percent-encoded mailto URL and the
 * splitting of a desktop entry's command line with its field codes are compared literally.
 */
#include "Invitation.h"
#include "MailComposer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The exact texts of an invitation: the e-mail and its mail URL, the wall post's attachment, and
// how a desktop entry's command line is read.
class TestInvitation : public QObject {
    Q_OBJECT
private slots:
    void jsonString_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << QStringLiteral("Tolvane") << QStringLiteral("\"Tolvane\"");
        QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
        // A quote gains a backslash before it, and the whole value is wrapped in quotes.
        QTest::newRow("quote") << QStringLiteral("a\"b") << QStringLiteral("\"a\\\"b\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("\"a\\\\b\"");
        // The five controls that have short JSON escapes use those escapes.
        QTest::newRow("short escapes")
            << QStringLiteral("\n\r\t\b\f") << QStringLiteral("\"\\n\\r\\t\\b\\f\"");
        QTest::newRow("other control characters")
            << (QString(QChar(0)) + QChar(0x1f) + QChar(0x7f))
            << (QStringLiteral("\"\\u0000\\u001f") + QChar(0x7f) + QLatin1Char('"'));
        // Slashes and non-ASCII characters are left as they are.
        QTest::newRow("slash and non-ASCII stay")
            << QStringLiteral("http://h/ä€") << QStringLiteral("\"http://h/ä€\"");
        QTest::newRow("surrogate pair stays")
            << QString::fromUcs4(U"\U0001F600") << QString::fromUcs4(U"\"\U0001F600\"");
        // Each unpaired surrogate becomes U+FFFD, so the text stays valid when it is converted to
        // UTF-8.
        QTest::newRow("lone surrogates replaced")
            << (QString(QChar(0xD800)) + QLatin1Char('x') + QChar(0xDC00))
            << (QStringLiteral("\"") + QChar(0xFFFD) + QLatin1Char('x') + QChar(0xFFFD) +
                QLatin1Char('"'));
    }
    void jsonString()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // The leading :: selects the free function rather than this slot of the same name.
        const QString encoded = ::jsonString(value);
        QCOMPARE(encoded, expected);
        // Whatever goes in, a JSON reader gets the same text back.
        QJsonParseError error;
        // The brackets turn the lone string into an array, which QJsonDocument accepts as a
        // document.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + encoded.toUtf8() + "]", &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Only the last row contains these two lone surrogates, so every other row must come back
        // exactly as it went in.
        QCOMPARE(doc.array().at(0).toString(), QString(value)
                                                   .replace(QChar(0xD800), QChar(0xFFFD))
                                                   .replace(QChar(0xDC00), QChar(0xFFFD)));
    }

    void attachment_data()
    {
        QTest::addColumn<QString>("serviceUrl");
        QTest::addColumn<QString>("site");

        // The site keeps only the scheme, host and port. The path, query and fragment are dropped,
        // as the second row also shows.
        QTest::newRow("host and port") << QStringLiteral("http://127.0.0.1:8080/QuindleWS/S.asmx")
                                       << QStringLiteral("http://127.0.0.1:8080");
        QTest::newRow("host") << QStringLiteral("https://example.org/QuindleWS/S.asmx?x=1#y")
                              << QStringLiteral("https://example.org");
        QTest::newRow("quote and backslash in the address")
            << QStringLiteral("http://h/QuindleWS%22x") << QStringLiteral("http://h");
    }
    void attachment()
    {
        QFETCH(QString, serviceUrl);
        QFETCH(QString, site);
        const ServiceSite s = serviceSite(serviceUrl);
        QCOMPARE(s.site, site);
        QCOMPARE(s.download, site + QStringLiteral("/download"));
        QCOMPARE(s.logo, site + QStringLiteral("/images/logo_square_mobile.gif"));

        const QString caption = QStringLiteral("I am on Tolvane now! (channel = Facebook). Message "
                                               "sent from my Tolvane app. Download at ") +
                                s.download + QLatin1Char('.');
        // The comparison is one whole string, so key order, the absence of spaces and the empty
        // description are all fixed.
        QCOMPARE(wallPostAttachment(s),
                 QStringLiteral("{\"name\":\"Tolvane\",\"href\":\"") + site +
                     QStringLiteral("\",\"caption\":\"") + caption +
                     QStringLiteral("\",\"description\":\"\",\"media\":[{\"type\":\"image\","
                                    "\"src\":\"") +
                     s.logo + QStringLiteral("\",\"href\":\"") + site + QStringLiteral("\"}]}"));
    }

    // Addresses are not ours to vouch for: whatever they hold, the attachment stays valid JSON
    // and says what they say.
    void attachmentWithHostileAddresses()
    {
        // Each field tries a different break-out: closing the string and object, a backslash and
        // quote with a newline and a closing script tag, and a raw control character.
        const ServiceSite s{QStringLiteral("http://h\"},\"x\":{\"y"),
                            QStringLiteral("http://h/d\\\"\n</script>"),
                            QStringLiteral("http://h/l\u0001")};
        const QString text = wallPostAttachment(s);
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Exactly five top-level keys means no injected key, such as x, got through.
        QCOMPARE(o.keys().size(), 5);
        QCOMPARE(o.value(QStringLiteral("href")).toString(), s.site);
        QVERIFY(
            o.value(QStringLiteral("caption")).toString().endsWith(s.download + QLatin1Char('.')));
        const QJsonObject media = o.value(QStringLiteral("media")).toArray().at(0).toObject();
        QCOMPARE(media.value(QStringLiteral("src")).toString(), s.logo);
        QCOMPARE(media.value(QStringLiteral("href")).toString(), s.site);
        // The keys in their order, as the reader of the post expects them.
        qsizetype at = 0;
        // Each key must be found at or after the previous match, and indexOf's -1 for a missing
        // key also fails. href is searched twice, once at the top level and once inside media.
        for (const char* key : {"\"name\"", "\"href\"", "\"caption\"", "\"description\"",
                                "\"media\"", "\"type\"", "\"src\"", "\"href\""}) {
            const qsizetype next = text.indexOf(QLatin1String(key), at);
            QVERIFY2(next >= at, key);
            at = next + 1;
        }
    }

    void mailBodyAndUrl_data()
    {
        QTest::addColumn<QString>("channelFilter");
        QTest::addColumn<QByteArray>("encodedBody");

        // Spaces become %20, the characters !, (, =, ), : and / are all percent-encoded, and each
        // line break appears as %0D%0A.
        QTest::newRow("fixed channel")
            << QStringLiteral("NEWS")
            << QByteArray("I%20am%20on%20Tolvane%20now%21%20%28channel%20%3D%20NEWS%29%0D%0A%0D%0A"
                          "Message%20sent%20from%20my%20Tolvane%20app.%0D%0A%0D%0ADownload%20at%20"
                          "http%3A%2F%2Fh%3A1%2Fdownload.");
        QTest::newRow("language suffix")
            << QStringLiteral("a-b-en")
            << QByteArray(
                   "I%20am%20on%20Tolvane%20now%21%20%28channel%20%3D%20a-b-en%29%0D%0A%0D%0A"
                   "Message%20sent%20from%20my%20Tolvane%20app.%0D%0A%0D%0ADownload%20at%20"
                   "http%3A%2F%2Fh%3A1%2Fdownload.");
        // Encoding & as %26, = as %3D and % as %25 keeps the channel from starting a new URL
        // parameter.
        QTest::newRow("ampersand and percent survive")
            << QStringLiteral("x&body=y%")
            << QByteArray("I%20am%20on%20Tolvane%20now%21%20%28channel%20%3D%20x%26body%3Dy%25%29"
                          "%0D%0A%0D%0AMessage%20sent%20from%20my%20Tolvane%20app.%0D%0A%0D%0A"
                          "Download%20at%20http%3A%2F%2Fh%3A1%2Fdownload.");
    }
    void mailBodyAndUrl()
    {
        QFETCH(QString, channelFilter);
        QFETCH(QByteArray, encodedBody);
        const QString body = inviteBody(channelFilter, QStringLiteral("http://h:1/download"));
        QCOMPARE(body, QStringLiteral("I am on Tolvane now! (channel = ") + channelFilter +
                           QStringLiteral(")\n\nMessage sent from my Tolvane app.\n\nDownload at "
                                          "http://h:1/download."));
        // The body holds bare \n characters, but the URL shows %0D%0A, so each newline becomes
        // CRLF before encoding.
        QCOMPARE(mailtoUrl(kInviteSubject, body).toEncoded(),
                 "mailto:?subject=Tolvane&body=" + encodedBody);
    }

    void execArguments_data()
    {
        QTest::addColumn<QString>("exec");
        // An empty expected list marks an Exec line that must be refused with no value.
        QTest::addColumn<QStringList>("expected"); // empty: refused

        const QString u = QStringLiteral("mailto:?subject=a%20b");
        QTest::newRow("url code") << QStringLiteral("mail --compose %u")
                                  << QStringList{QStringLiteral("mail"),
                                                 QStringLiteral("--compose"), u};
        QTest::newRow("list and file codes take the url too")
            << QStringLiteral("mail %U") << QStringList{QStringLiteral("mail"), u};
        // Without a field code, the URL becomes the last argument.
        QTest::newRow("no code: url appended")
            << QStringLiteral("mail") << QStringList{QStringLiteral("mail"), u};
        QTest::newRow("code inside a word")
            << QStringLiteral("mail --url=%u")
            << QStringList{QStringLiteral("mail"), QStringLiteral("--url=") + u};
        // %i, %k and %d expand to nothing and leave no empty argument behind.
        QTest::newRow("icon, location and deprecated codes dropped")
            << QStringLiteral("mail %i %k %d %u") << QStringList{QStringLiteral("mail"), u};
        // %c becomes the given name as one argument, even though it contains a space.
        QTest::newRow("name code") << QStringLiteral("mail --title %c %u")
                                   << QStringList{QStringLiteral("mail"), QStringLiteral("--title"),
                                                  QStringLiteral("Fake Mail"), u};
        QTest::newRow("percent sign")
            << QStringLiteral("mail 100%% %u")
            << QStringList{QStringLiteral("mail"), QStringLiteral("100%"), u};
        QTest::newRow("quoted program with a space")
            << QStringLiteral("\"/opt/my mail/bin\" %u")
            << QStringList{QStringLiteral("/opt/my mail/bin"), u};
        // Two levels of unescaping apply. First each doubled backslash of the entry becomes one;
        // then, inside the quotes, a backslash before $, a quote or a backslash yields that
        // character alone. The result is echo $0 followed by a quote, a backslash and a quote.
        QTest::newRow("escapes inside quotes")
            << QStringLiteral("sh -c \"echo \\\\$0 \\\"\\\\\\\\\\\"\" %u")
            << QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("echo $0 \"\\\""), u};
        // \s is a string-level escape for a space, resolved before quoting, so the program name
        // keeps its space.
        QTest::newRow("string escape of a space, quoted")
            << QStringLiteral("\"my\\smail\" %u") << QStringList{QStringLiteral("my mail"), u};
        // An empty pair of quotes is an argument of its own.
        QTest::newRow("empty quoted argument kept")
            << QStringLiteral("mail \"\" %u") << QStringList{QStringLiteral("mail"), QString(), u};
        // Leading, trailing and repeated blanks and tabs separate words without producing empty
        // ones.
        QTest::newRow("tabs and runs of spaces")
            << QStringLiteral("  mail\t  %u  ") << QStringList{QStringLiteral("mail"), u};
        // A missing closing quote refuses the whole line, just as an empty line is refused.
        QTest::newRow("unclosed quote") << QStringLiteral("\"mail %u") << QStringList{};
        QTest::newRow("empty") << QString() << QStringList{};
    }
    void execArguments()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, expected);
        const auto args = desktopExecArguments(exec, QStringLiteral("mailto:?subject=a%20b"),
                                               QStringLiteral("Fake Mail"));
        // For a row that expects arguments, value_or turns a refusal into a visible mismatch
        // against an empty list.
        if (expected.isEmpty())
            QVERIFY(!args);
        else
            QCOMPARE(args.value_or(QStringList{}), expected);
    }
};

QTEST_GUILESS_MAIN(TestInvitation)
#include "tst_invitation.moc"
