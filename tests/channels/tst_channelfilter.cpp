/*
 * Table-driven tests for the channel-filter helpers. They cover building the filter string from
 * the selected segment, the typed text channel and the language toggle, vetting typed or pasted
 * input, wording what is wrong with a channel name, a case-insensitive prefix check on a filter,
 * and the text field's two styles. Each `_data` slot declares columns and rows. The slot of the
 * same name without the suffix then fetches one row at a time and compares the helper's answer
 * with the expected column.
 */
#include "ChannelFilter.h"

#include <QTest>

class TestChannelFilter : public QObject {
    Q_OBJECT
private slots:
    void compose_data()
    {
        QTest::addColumn<int>("selectedIndex");
        QTest::addColumn<QString>("segmentTitle");
        QTest::addColumn<QString>("textChannel");
        QTest::addColumn<bool>("languageFilterOn");
        QTest::addColumn<QString>("expected");

        const QString all = QStringLiteral("ALL");
        const QString none;
        // Index 0 with the language filter off passes the segment title through unchanged.
        QTest::newRow("segment") << 0 << all << QString() << false << all;
        // With the language filter on, a hyphen and the language code given in compose are
        // appended to the title.
        QTest::newRow("segment, language")
            << 0 << all << QString() << true << QStringLiteral("ALL-en");
        // Any index other than kTextChannelIndex takes the segment title, so the typed "abc" must
        // not appear in the result.
        QTest::newRow("segment ignores the text field")
            << 2 << QStringLiteral("Music") << QStringLiteral("abc") << true
            << QStringLiteral("Music-en");
        // At kTextChannelIndex the typed text is used, and the segment title, here a null string,
        // is ignored.
        QTest::newRow("text channel")
            << kTextChannelIndex << none << QStringLiteral("abc") << false << QStringLiteral("abc");
        QTest::newRow("text channel, language")
            << kTextChannelIndex << none << QStringLiteral("abc") << true
            << QStringLiteral("abc-en");
        // Hyphens typed by the user pass through as they are, so "a-b" with the language filter on
        // gives "a-b-en".
        QTest::newRow("hyphens are not escaped")
            << kTextChannelIndex << none << QStringLiteral("a-b") << true
            << QStringLiteral("a-b-en");
        // The field's current text, committed with Return or not, while the text channel is in
        // force.
        QTest::newRow("edited without Return, then language switched")
            << kTextChannelIndex << none << QStringLiteral("abcd") << true
            << QStringLiteral("abcd-en");
        // An empty text channel composes to an empty filter, yet with the language filter on the
        // suffix is still added, giving "-en".
        QTest::newRow("empty text channel")
            << kTextChannelIndex << none << QString() << false << QString();
        QTest::newRow("empty text channel, language")
            << kTextChannelIndex << none << QString() << true << QStringLiteral("-en");
    }
    void compose()
    {
        QFETCH(int, selectedIndex);
        QFETCH(QString, segmentTitle);
        QFETCH(QString, textChannel);
        QFETCH(bool, languageFilterOn);
        QFETCH(QString, expected);
        // Every row composes with the language code "en", which is why all rows with the language
        // filter on end in "-en".
        QCOMPARE(composeChannelFilter(selectedIndex, segmentTitle, textChannel, languageFilterOn,
                                      QStringLiteral("en")),
                 expected);
    }

    void inputFilter_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("accepted");

        // An empty replacement, as produced by a deletion, is accepted.
        QTest::newRow("deletion") << QString() << true;
        QTest::newRow("letter") << QStringLiteral("a") << true;
        QTest::newRow("hyphen") << QStringLiteral("-") << true;
        // The whole permitted set pasted at once must pass, so no allowed character is rejected by
        // accident.
        QTest::newRow("whole allowed set") << QString::fromLatin1(kChannelNameCharacters) << true;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("underscore") << QStringLiteral("a_b") << false;
        // One character outside the set rejects the whole replacement, not just that character.
        QTest::newRow("paste with one foreign character") << QStringLiteral("abc!") << false;
        // Non-ASCII input is rejected as well: an accented letter, a full-width letter and an
        // emoji that takes two UTF-16 units, as are a newline and NUL.
        QTest::newRow("accented letter") << QString::fromUtf8("caf\u00e9") << false;
        QTest::newRow("full-width letter") << QString::fromUtf8("\uff41") << false;
        QTest::newRow("emoji") << QString::fromUtf8("\U0001F600") << false;
        QTest::newRow("newline") << QStringLiteral("ab\n") << false;
        QTest::newRow("NUL") << QString(QChar(0)) << false;
    }
    void inputFilter()
    {
        QFETCH(QString, replacement);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableChannelInput(replacement), accepted);
    }

    void nameProblemSaysWhatIsWrong_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fragment");

        // A valid name yields an empty string; any problem yields text that the slot below
        // searches for a fragment of.
        QTest::newRow("fine") << QStringLiteral("a-b9") << QString();
        QTest::newRow("empty") << QString() << QStringLiteral("needs a name");
        QTest::newRow("space") << QStringLiteral("a b") << QStringLiteral("' ' is not allowed");
        // Printable characters are expected quoted in single quotes, and control characters such
        // as tab are expected by their U+ code point.
        QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("U+0009 is not allowed");
        QTest::newRow("accent") << QString::fromUtf8("caf\u00e9") << QString::fromUtf8("'\u00e9'");
        // The emoji is expected quoted whole, so the problem text must report the full code point,
        // not one half of its surrogate pair.
        QTest::newRow("emoji") << QString::fromUtf8("a\U0001F600")
                               << QString::fromUtf8("'\U0001F600'");
    }
    void nameProblemSaysWhatIsWrong()
    {
        QFETCH(QString, name);
        QFETCH(QString, fragment);
        const QString problem = channelNameProblem(name);
        // Only a fragment is required, so the rest of the message may be reworded; QVERIFY2 prints
        // the actual problem text on failure.
        if (fragment.isEmpty())
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        else
            QVERIFY2(problem.contains(fragment), qPrintable(problem));
    }

    void facebookChannel_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("facebook");

        // The rows expect a case-insensitive match at the very start of the filter, with anything
        // allowed after it, including a language suffix; a hyphen inside the word, a leading
        // prefix or a shortened word fails.
        QTest::newRow("lower case") << QStringLiteral("facebook") << true;
        QTest::newRow("title case") << QStringLiteral("Facebook") << true;
        QTest::newRow("prefix") << QStringLiteral("FACEBOOKfriends") << true;
        QTest::newRow("language suffix") << QStringLiteral("Facebook-en") << true;
        QTest::newRow("prefix, language") << QStringLiteral("facebookfriends-sv") << true;
        QTest::newRow("ALL") << QStringLiteral("ALL") << false;
        QTest::newRow("not at the start") << QStringLiteral("myfacebook") << false;
        QTest::newRow("split") << QStringLiteral("face-book") << false;
        QTest::newRow("too short") << QStringLiteral("FACEBOO") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void facebookChannel()
    {
        QFETCH(QString, filter);
        QFETCH(bool, facebook);
        QCOMPARE(isOnFacebookChannel(filter), facebook);
    }

    void styles()
    {
        const TextFieldStyle highlight = highlightTextFieldStyle();
        // Each colour channel may differ by 0.002, about half of one 8-bit step (1/255 ≈ 0.0039),
        // so the colour must match to the nearest byte value.
        QVERIFY(qAbs(highlight.color.redF() - 0.2) < 0.002);
        QVERIFY(qAbs(highlight.color.greenF() - 0.4353) < 0.002);
        QVERIFY(qAbs(highlight.color.blueF() - 0.8353) < 0.002);
        // The highlight is fully opaque, bold and 17 points.
        QCOMPARE(highlight.color.alphaF(), 1.0f);
        QVERIFY(highlight.bold);
        QCOMPARE(highlight.pointSize, 17);

        // The normal style is opaque black, not bold, and the same 17-point size as the highlight.
        const TextFieldStyle normal = normalTextFieldStyle();
        QCOMPARE(normal.color, QColor(Qt::black));
        QVERIFY(!normal.bold);
        QCOMPARE(normal.pointSize, 17);

        // Only the text channel index selects the highlight; segment indices such as 0 and 3 keep
        // the normal style.
        QCOMPARE(textFieldStyleForSelection(kTextChannelIndex), highlight);
        QCOMPARE(textFieldStyleForSelection(0), normal);
        QCOMPARE(textFieldStyleForSelection(3), normal);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, not a GUI one, and runs the private slots in
// declaration order.
QTEST_GUILESS_MAIN(TestChannelFilter)
#include "tst_channelfilter.moc"
