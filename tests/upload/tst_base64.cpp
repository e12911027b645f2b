/*
 * Checks Base64::encode and Base64::decode through both the pointer-and-length overloads and the
 * Qt-container overloads. They are tested against fixed vectors, against Qt's own toBase64 on
 * random data of many sizes, and against malformed text. Encoding a null or non-positive-length
 * input gives an empty string. Decoding malformed, non-ASCII or null input gives nullopt and never
 * partial bytes. Each _data function supplies rows that the test of the same name reads through
 * QFETCH.
 */
#include "Base64.h"

#include <QRandomGenerator>
#include <QTest>

class TestBase64 : public QObject {
    Q_OBJECT
private slots:
    void rfc4648Vectors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Empty bytes and empty text map to each other in both directions. A zero-length buffer
        // that is not null decodes to empty bytes; only a null pointer is rejected.
        QTest::newRow("empty") << QByteArray() << QString();
        // One byte gives two letters and two pads, two bytes give one pad, and three bytes give
        // none.
        QTest::newRow("f") << QByteArray("f") << QStringLiteral("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QStringLiteral("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QStringLiteral("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QStringLiteral("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QStringLiteral("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QStringLiteral("Zm9vYmFy");
        // Every letter of the alphabet, the last two included.
        QTest::newRow("alphabet")
            << QByteArray::fromHex("00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29"
                                   "aabb2dbafc31cb3d35db7e39ebbf3dfbf")
            << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    }
    void rfc4648Vectors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Base64::encode(bytes.constData(), int(bytes.size())), text);
        QCOMPARE(Base64::encode(bytes), text);
        const QByteArray latin = text.toLatin1();
        QCOMPARE(Base64::decode(latin.constData(), int(latin.size())), std::optional(bytes));
        QCOMPARE(Base64::decode(text), std::optional(bytes));
    }

    void absentInputEncodesAsEmpty()
    {
        // A null pointer with a positive length, a negative length and a zero length all give an
        // empty string.
        QCOMPARE(Base64::encode(nullptr, 10), QString());
        QCOMPARE(Base64::encode("abc", -1), QString());
        QCOMPARE(Base64::encode("abc", 0), QString());
    }

    // Every length around the unrolled main loop, and a 10-second recording's size, against
    // Qt's independent encoder; then back again.
    void randomRoundTrips()
    {
        // The fixed seed makes any failure repeat with the same bytes.
        QRandomGenerator random(4648);
        QList<int> sizes;
        // Lengths 0 to 64 cover every remainder modulo 3 many times over.
        for (int n = 0; n <= 64; ++n)
            sizes << n;
        // 160044 is an exact multiple of 3, and 160045 and 160046 leave remainders 1 and 2.
        sizes << 1000 << 4095 << 160044 << 160045 << 160046;
        for (int n : sizes) {
            QByteArray bytes(n, Qt::Uninitialized);
            for (char& b : bytes)
                b = char(random.bounded(256));
            const QString text = Base64::encode(bytes);
            // Qt's toBase64 serves as an independent reference for the same bytes.
            QCOMPARE(text, QString::fromLatin1(bytes.toBase64()));
            // Example: n = 4 gives (4 + 2) / 3 * 4 = 8 characters, which is two groups, the last
            // one padded.
            QCOMPARE(text.size(), (n + 2) / 3 * 4);
            QCOMPARE(Base64::decode(text), std::optional(bytes));
        }
    }

    void rejectsWhatIsNotBase64_data()
    {
        QTest::addColumn<QString>("text");
        // Lengths that are not a multiple of 4 are rejected.
        QTest::newRow("one letter") << QStringLiteral("A");
        QTest::newRow("five letters") << QStringLiteral("AAAAA");
        // At most two pads are allowed, and only at the end of a group.
        QTest::newRow("three pads") << QStringLiteral("A===");
        QTest::newRow("only pads") << QStringLiteral("====");
        QTest::newRow("pad first") << QStringLiteral("=AAA");
        QTest::newRow("pad before letter") << QStringLiteral("AA=A");
        // A pad may only close the whole text. Two complete padded groups in a row fail.
        QTest::newRow("pads in first group") << QStringLiteral("Zg==Zg==");
        QTest::newRow("pad mid text") << QStringLiteral("AB=CAAAA");
        // Only the standard alphabet is accepted; the URL-safe letters fail.
        QTest::newRow("url-safe minus") << QStringLiteral("AA-A");
        QTest::newRow("url-safe underscore") << QStringLiteral("AA_A");
        // Whitespace is rejected, not skipped.
        QTest::newRow("blank") << QStringLiteral("AA A");
        QTest::newRow("line break") << QStringLiteral("AAAA\nAAA");
        // A NUL character fails even though the length of 4 is valid.
        QTest::newRow("nul") << QString(QStringLiteral("AAA") + QChar(0));
        QTest::newRow("dot") << QStringLiteral("Zm9.");
        QTest::newRow("non-ASCII") << QStringLiteral("Zm\u00e99");
        QTest::newRow("DEL") << QString(QStringLiteral("Zm9") + QChar(0x7f));
    }
    void rejectsWhatIsNotBase64()
    {
        QFETCH(QString, text);
        QCOMPARE(Base64::decode(text), std::nullopt);
        // In the pointer overload, é arrives as UTF-8 bytes above 0x7f.
        const QByteArray bytes = text.toUtf8();
        QCOMPARE(Base64::decode(bytes.constData(), int(bytes.size())), std::nullopt);
    }

    void rejectsHighBytesAndAbsentInput()
    {
        // The length stays a valid 4, so only the high byte can cause the rejection.
        const char high[] = {'Z', 'm', '9', char(0xe9)};
        QCOMPARE(Base64::decode(high, 4), std::nullopt);
        // A null pointer is rejected even with length 0, unlike the empty row.
        QCOMPARE(Base64::decode(nullptr, 0), std::nullopt);
        QCOMPARE(Base64::decode("AAAA", -4), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
