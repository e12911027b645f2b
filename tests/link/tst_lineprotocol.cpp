/*
 * Tests the chat line protocol: `parseLine` turning one text line into a variant of inbound
 * messages, the builders for outbound lines, `encodeLine`'s ASCII check, and `LineFramer`, which
 * cuts a raw byte stream into lines at CRLF. Parsed values are flattened by `describe` into one
 * string per row, so each expectation is a single text comparison.
 */
#include "LineProtocol.h"

#include <QTest>

using namespace LineProtocol;

namespace {
// Brackets show the exact parsed text, trailing spaces included; a missing STAT permit prints as
// "-", and any type not matched earlier is rendered as FOTO.
QString describe(const std::optional<Inbound>& v)
{
    if (!v)
        return QStringLiteral("nothing");
    return std::visit(
        [](const auto& x) -> QString {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Stat>)
                return QStringLiteral("STAT %1 %2 %3")
                    .arg(x.peers)
                    .arg(x.users)
                    .arg(x.permit ? QString::number(*x.permit) : QStringLiteral("-"));
            else if constexpr (std::is_same_v<T, Helo>)
                return QStringLiteral("HELO [%1] %2 [%3] [%4]")
                    .arg(x.address)
                    .arg(x.port)
                    .arg(x.serviceUrl, x.userId);
            else if constexpr (std::is_same_v<T, Msg>)
                return QStringLiteral("MSG [%1]").arg(x.text);
            else if constexpr (std::is_same_v<T, Got>)
                return QStringLiteral("GOT [%1]").arg(x.url);
            else if constexpr (std::is_same_v<T, Ad>)
                return QStringLiteral("AD [%1]").arg(x.url);
            else
                return QStringLiteral("FOTO [%1]").arg(x.url);
        },
        *v);
}
} // namespace

class TestLineProtocol : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const char* line, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(line) << QString::fromUtf8(expected);
        };
        // STAT fields are peers, users, a text, another number and an optional permit, e.g.
        // "3,17,x,0,1" gives peers 3, users 17, permit 1.
        row("stat long", "STAT: 3,17,x,0,1", "STAT 3 17 1");
        row("stat long no permit", "STAT: 3,17,x,0,0", "STAT 3 17 0");
        row("stat short", "STAT: 3,17,x,0", "STAT 3 17 -");
        // A permit that is not a number drops back to the four-field form instead of rejecting the
        // whole line.
        row("stat bad permit falls to short", "STAT: 3,17,x,0,y", "STAT 3 17 -");
        // The text field must not be empty, and the key must be followed by a colon and a space.
        row("stat empty text", "STAT: 3,17,,0,1", "nothing");
        row("stat no space after colon", "STAT:3,17,x,0,1", "nothing");
        // Spaces before the key and around numbers are tolerated, as are signs and trailing words.
        row("stat leading space", "  STAT: 3 , 17 ,x , 0 ,  1", "STAT 3 17 1");
        row("stat signs", "STAT: +3,-17,x,0,1", "STAT 3 -17 1");
        // Out-of-range numbers clamp to the int limits instead of failing.
        row("stat overflow clamps", "STAT: 99999999999,-99999999999,x,0,1",
            "STAT 2147483647 -2147483648 1");
        row("stat trailing junk ignored", "STAT: 3,17,x,0,1 extra", "STAT 3 17 1");
        row("stat missing users", "STAT: 3", "nothing");
        row("stat lower-case key", "stat: 3,17,x,0,1", "nothing");
        row("got", "GOT: http://h/m/a.wav", "GOT [http://h/m/a.wav]");
        row("got empty", "GOT: ", "nothing");
        row("ad", "AD: http://h/ad.htm", "AD [http://h/ad.htm]");
        // MSG takes the rest of the line verbatim, so keys inside it are never parsed.
        row("msg with other keys inside", "MSG: That was BAD: really",
            "MSG [That was BAD: really]");
        row("msg with stat inside", "MSG: STAT: 1,2,x,0,1", "MSG [STAT: 1,2,x,0,1]");
        row("msg keeps trailing spaces", "MSG: hi  ", "MSG [hi  ]");
        row("msg utf8", "MSG: räksmörgås", "MSG [räksmörgås]");
        // A key counts only at the start of the line; keys are case-sensitive and unknown ones
        // give nothing.
        row("key in the middle", "hello MSG: x", "nothing");
        row("foto", "FOTO: http://h/p.jpg", "FOTO [http://h/p.jpg]");
        row("helo", "HELO: 10.0.0.1,4443,http://h/QuindleWS/Service1.asmx,u42",
            "HELO [10.0.0.1] 4443 [http://h/QuindleWS/Service1.asmx] [u42]");
        // HELO text fields are not trimmed, and the user id takes the whole remainder, commas
        // included; it must not be empty and the port must be numeric.
        row("helo text keeps trailing space", "HELO: host ,1,s,u", "HELO [host ] 1 [s] [u]");
        row("helo user id with comma", "HELO: a,1,s,u,v", "HELO [a] 1 [s] [u,v]");
        row("helo empty user id", "HELO: a,1,s,", "nothing");
        row("helo bad port", "HELO: a,x,s,u", "nothing");
        row("empty", "", "nothing");
        row("unknown", "PING: 1", "nothing");
    }
    void parse()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(describe(parseLine(line)), expected);
    }

    // Outbound lines end with a bare LF, unlike the CRLF framing of inbound data; reals get six
    // decimals and flags become 1 or 0.
    void outboundLines()
    {
        QCOMPARE(heloLine(QStringLiteral("sv"), QStringLiteral("DEV-1")),
                 QStringLiteral("HELO: iPhone,10,sv,DEV-1,MP3\n"));
        QCOMPARE(infoLine(59.3294, -0.127758, 24000000, QStringLiteral("abc-en"), true, false),
                 QStringLiteral("INFO: 59.329400,-0.127758,24000000,MP3,abc-en,1,0\n"));
        QCOMPARE(infoLine(0, 0, 30, QStringLiteral("ALL"), false, true),
                 QStringLiteral("INFO: 0.000000,0.000000,30,MP3,ALL,0,1\n"));
        QCOMPARE(fbidLine(QStringLiteral("100001")), QStringLiteral("FBID: 100001\n"));
        QCOMPARE(fbfrLine(QStringLiteral("7")), QStringLiteral("FBFR: 7\n"));
        QCOMPARE(blckLine(QStringLiteral("http://h/a.wav")),
                 QStringLiteral("BLCK: http://h/a.wav\n"));
    }

    // A Swedish default locale would write a decimal comma, so this shows `formatReal` ignores the
    // default locale; the old default is restored afterwards.
    void realNumbersIgnoreTheLocale()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
        QCOMPARE(formatReal(-33.8688), QStringLiteral("-33.868800"));
        QLocale::setDefault(before);
    }

    // `encodeLine` yields no value at all for text outside ASCII rather than replacing characters.
    void onlyAsciiIsSent()
    {
        QCOMPARE(encodeLine(QStringLiteral("INFO: a\n")).value(), QByteArray("INFO: a\n"));
        QVERIFY(!encodeLine(QStringLiteral("INFO: å\n")).has_value());
    }

    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QStringList>("lines");
        // `pending` counts bytes held after the last CRLF, e.g. "GOT: u" is 6 bytes waiting for
        // its line end.
        QTest::addColumn<int>("pending");
        QTest::newRow("two lines in one read")
            << QList<QByteArray>{"STAT: 1,2,x,0,1\r\nMSG: hi\r\n"}
            << QStringList{QStringLiteral("STAT: 1,2,x,0,1"), QStringLiteral("MSG: hi")} << 0;
        QTest::newRow("line cut by a read boundary")
            << QList<QByteArray>{"MSG: hel", "lo\r\nGOT: u"}
            << QStringList{QStringLiteral("MSG: hello")} << 6;
        QTest::newRow("CR and LF in different reads")
            << QList<QByteArray>{"MSG: a\r", "\nMSG: b\r\n"}
            << QStringList{QStringLiteral("MSG: a"), QStringLiteral("MSG: b")} << 0;
        QTest::newRow("read without line end kept")
            << QList<QByteArray>{"MSG: one", " two", " three\r\n"}
            << QStringList{QStringLiteral("MSG: one two three")} << 0;
        QTest::newRow("empty lines pass through")
            << QList<QByteArray>{"\r\n\r\nMSG: x\r\n"}
            << QStringList{QString(), QString(), QStringLiteral("MSG: x")} << 0;
        // Only CRLF ends a line, so a lone LF stays inside the text.
        QTest::newRow("bare LF is not a line end")
            << QList<QByteArray>{"MSG: a\nMSG: b\r\n"}
            << QStringList{QStringLiteral("MSG: a\nMSG: b")} << 0;
    }
    void framing()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QStringList, lines);
        QFETCH(int, pending);
        LineFramer framer;
        QStringList got;
        for (const QByteArray& r : reads)
            got += framer.feed(r);
        QCOMPARE(got, lines);
        QCOMPARE(framer.pendingBytes(), qsizetype(pending));
    }

    // 64 reads of 1024 bytes fill the buffer to 65536 bytes with no drop; the next byte exceeds
    // the cap, so the tail is discarded, counted once, and the next full line frames normally.
    void overlongTailIsDroppedAndFramingRecovers()
    {
        LineFramer framer;
        const QByteArray junk(1024, 'x');
        for (int i = 0; i < 64; ++i)
            QVERIFY(framer.feed(junk).isEmpty());
        QCOMPARE(framer.droppedTails(), 0);
        QVERIFY(framer.feed("y").isEmpty()); // one byte past the cap
        QCOMPARE(framer.droppedTails(), 1);
        QCOMPARE(framer.pendingBytes(), 0);
        QCOMPARE(framer.feed("MSG: ok\r\n"), QStringList{QStringLiteral("MSG: ok")});
    }
};

QTEST_GUILESS_MAIN(TestLineProtocol)
#include "tst_lineprotocol.moc"
