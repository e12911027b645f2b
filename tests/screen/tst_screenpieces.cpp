// The pure parts of the screen: the status line, the reading of an upload's answer, the history
// of received messages and the level of captured samples.
#include "LevelMeter.h"
#include "MessageHistory.h"
#include "StatusLine.h"
#include "UploadOutcome.h"

#include <QJsonObject>
#include <QTest>
#include <QtEndian>

namespace {
// Packs each value as a signed 16-bit little-endian sample, two bytes apiece, the layout the
// peakLevel rows are built in; a value outside the 16-bit range would wrap in the qint16 cast.
QByteArray samples(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        char bytes[2];
        qToLittleEndian(qint16(v), bytes);
        out.append(bytes, 2);
    }
    return out;
}

// Builds a SOAP 1.2 Fault envelope whose Reason text is the given string, so a row can expect
// exactly that text back from uploadFailure.
QByteArray fault(const char* reason)
{
    return QByteArray("<?xml version=\"1.0\"?><soap12:Envelope "
                      "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
                      "<soap12:Fault><soap12:Code><soap12:Value>soap12:Sender</soap12:Value>"
                      "</soap12:Code><soap12:Reason><soap12:Text xml:lang=\"en\">") +
           reason + "</soap12:Text></soap12:Reason></soap12:Fault></soap12:Body></soap12:Envelope>";
}
} // namespace

class TestScreenPieces : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the link state, whether listener counts have arrived, the listener count and
    // the channel filter; host, port, retry delay and the online count of 5 are fixed in
    // statusLine. The rows show several cases. Without counts, the second line says it is waiting.
    // Zero listeners adds the warning. One listener is singular. An empty filter shows as (none).
    void statusLine_data()
    {
        using Link = StatusFacts::Link;
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("countsKnown");
        QTest::addColumn<int>("peers");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connecting")
            << int(Link::Connecting) << false << 0 << QStringLiteral("CHAT-en")
            << QStringLiteral("Channel CHAT-en · Connecting…\nWaiting for the server");
        QTest::newRow("connected, no STAT yet")
            << int(Link::Connected) << false << 0 << QStringLiteral("ALL")
            << QStringLiteral(
                   "Channel ALL · Connected to chat.example:7000\nWaiting for the server");
        QTest::newRow("nobody would hear")
            << int(Link::Connected) << true << 0 << QStringLiteral("ALL")
            << QStringLiteral(
                   "Channel ALL · Connected to chat.example:7000\n0 listeners in range, 5 "
                   "online — nobody would hear you: widen the range or change the channel");
        QTest::newRow("one listener")
            << int(Link::Connected) << true << 1 << QStringLiteral("abc-en")
            << QStringLiteral("Channel abc-en · Connected to chat.example:7000\n1 listener in "
                              "range, 5 online");
        QTest::newRow("three listeners")
            << int(Link::Connected) << true << 3 << QStringLiteral("ALL")
            << QStringLiteral(
                   "Channel ALL · Connected to chat.example:7000\n3 listeners in range, 5 online");
        QTest::newRow("lost") << int(Link::Lost) << true << 3 << QString()
                              << QStringLiteral(
                                     "Channel (none) · Connection lost, retrying in 7 s\n"
                                     "Waiting for the server");
    }
    void statusLine()
    {
        QFETCH(int, link);
        QFETCH(bool, countsKnown);
        QFETCH(int, peers);
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        StatusFacts f;
        // The row holds the enum as an int, matching the column type, and it is cast back here.
        f.link = StatusFacts::Link(link);
        f.host = QStringLiteral("chat.example");
        f.port = 7000;
        f.retrySeconds = 7;
        f.channelFilter = filter;
        f.countsKnown = countsKnown;
        f.peers = peers;
        f.users = 5;
        QCOMPARE(statusLineText(f), expected);
    }

    // An empty failure means the upload counts as arrived: a 200 with a result, an empty body, or
    // a body cut off mid-XML. A Fault's reason is returned even under status 200. A non-Fault
    // error status is reported by its code. A network error string is returned as it stands.
    void uploadOutcome_data()
    {
        QTest::addColumn<QString>("networkError");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("arrived") << QString() << 200
                                 << QByteArray("<UploadResult>true</UploadResult>") << QString();
        QTest::newRow("empty answer") << QString() << 200 << QByteArray() << QString();
        QTest::newRow("fault with reason")
            << QString() << 400 << fault("unknown user; connect to the chat server first")
            << QStringLiteral("unknown user; connect to the chat server first");
        QTest::newRow("fault with status 200") << QString() << 200 << fault("store full, try later")
                                               << QStringLiteral("store full, try later");
        QTest::newRow("error page") << QString() << 503 << QByteArray("<html>busy</html>")
                                    << QStringLiteral("the service answered HTTP 503");
        QTest::newRow("refused") << QStringLiteral("Connection refused") << 0 << QByteArray()
                                 << QStringLiteral("Connection refused");
        QTest::newRow("cut answer") << QString() << 200 << QByteArray("<a><b>") << QString();
    }
    void uploadOutcome()
    {
        QFETCH(QString, networkError);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QCOMPARE(uploadFailure(networkError, status, body), failure);
    }

    void historyIsNewestFirstAndBounded()
    {
        MessageHistory h;
        const QDateTime t(QDate(2026, 1, 2), QTime(12, 4, 31));
        const int first = h.add(QStringLiteral("http://m/1.wav"), QStringLiteral("CHAT-en"), t);
        const int second =
            h.add(QStringLiteral("http://m/2.wav"), QStringLiteral("ALL"), t.addSecs(5));
        // The later add heads the list, so entries run newest first.
        QCOMPARE(h.entries().first().id, second);
        h.setPlaying(first, 3.2);
        h.setEnded(first, true);
        h.setEnded(second, false);
        h.setEnded(9999, true); // gone or never there: nothing happens
        QCOMPARE(MessageHistory::describe(*h.find(first)),
                 QStringLiteral("12:04:31  3.2 s  CHAT-en  played"));
        // Ended without success and never given a length, the entry shows a dash and reads failed;
        // its time is the first entry's plus five seconds.
        QCOMPARE(MessageHistory::describe(*h.find(second)),
                 QStringLiteral("12:04:36  –  ALL  failed"));
        // Index 1 is the first entry added, because the JSON array keeps the same newest-first
        // order as entries.
        const QJsonObject json = h.toJson().at(1).toObject();
        QCOMPARE(json.value(QStringLiteral("url")).toString(), QStringLiteral("http://m/1.wav"));
        QCOMPARE(json.value(QStringLiteral("seconds")).toDouble(), 3.2);
        QCOMPARE(json.value(QStringLiteral("state")).toString(), QStringLiteral("played"));
        QCOMPARE(json.value(QStringLiteral("channel")).toString(), QStringLiteral("CHAT-en"));

        // Adding kMaxEntries more pushes the count past the bound; the size stays at kMaxEntries,
        // and the earliest entry is the one dropped.
        for (int i = 0; i < MessageHistory::kMaxEntries; ++i)
            h.add(QStringLiteral("http://m/x.wav"), QString(), t);
        QCOMPARE(h.entries().size(), MessageHistory::kMaxEntries);
        QVERIFY(!h.find(first)); // the oldest went first
    }

    // Each level is the largest absolute sample divided by 32767. For example, -16384 gives
    // 16384/32767, and -32768 reads as exactly 1.0 rather than 32768/32767. A trailing odd byte is
    // not half a sample, so it leaves the level at 1000/32767.
    void peakLevel_data()
    {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<float>("level");
        QTest::newRow("nothing") << QByteArray() << 0.0f;
        QTest::newRow("silence") << samples({0, 0, 0}) << 0.0f;
        QTest::newRow("half") << samples({100, -16384, 2000}) << 16384.0f / 32767.0f;
        QTest::newRow("full positive") << samples({32767}) << 1.0f;
        QTest::newRow("full negative") << samples({-32768, 5}) << 1.0f;
        QTest::newRow("odd byte ignored")
            << samples({1000}) + QByteArray(1, '\x7f') << 1000.0f / 32767.0f;
    }
    void peakLevel()
    {
        QFETCH(QByteArray, pcm);
        QFETCH(float, level);
        // The leading :: reaches the free function, which the test slot of the same name would
        // otherwise hide.
        QCOMPARE(::peakLevel(pcm.constData(), pcm.size()), level);
    }
};

QTEST_GUILESS_MAIN(TestScreenPieces)
#include "tst_screenpieces.moc"
