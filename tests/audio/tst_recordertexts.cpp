/*
 * Tests CAX4CCString and CAXException. The status-text rows show the rule: four bytes all in 0x20
 * to 0x7e print as a quoted four-character code; otherwise values from -199999 to 199999 print in
 * decimal; anything else prints as 32-bit hexadecimal. The exception rows show the step text is
 * copied up to 255 characters and that a null step gives empty text.
 */
#include "AudioRecorder.h"

#include <QTest>

#include <string>

class TestRecorderTexts : public QObject {
    Q_OBJECT
private slots:
    void statusText_data()
    {
        QTest::addColumn<qint32>("status");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("four characters") << qint32(fourCC("fmt?")) << QByteArray("'fmt?'");
        QTest::newRow("spaces are printable") << qint32(0x20202020) << QByteArray("'    '");
        QTest::newRow("tilde is printable") << qint32(0x7e414243) << QByteArray("'~ABC'");
        // Zero's bytes are not printable, so it falls through to decimal.
        QTest::newRow("zero") << 0 << QByteArray("0");
        QTest::newRow("small negative") << -50 << QByteArray("-50");
        QTest::newRow("largest decimal") << 199999 << QByteArray("199999");
        QTest::newRow("smallest decimal") << -199999 << QByteArray("-199999");
        QTest::newRow("queue status") << -66680 << QByteArray("-66680");
        QTest::newRow("too large for decimal") << 200000 << QByteArray("0x30d40");
        // Out of decimal range, a negative status prints as its unsigned 32-bit hexadecimal.
        QTest::newRow("too small for decimal") << -200000 << QByteArray("0xfffcf2c0");
        QTest::newRow("most negative") << qint32(0x80000000) << QByteArray("0x80000000");
        // A byte of 0x80 or above is not printable, nor is DEL.
        QTest::newRow("high byte") << qint32(0x61806263) << QByteArray("0x61806263");
        QTest::newRow("DEL") << qint32(0x6162637f) << QByteArray("0x6162637f");
        QTest::newRow("control character") << qint32(0x61620a63) << QByteArray("0x61620a63");
    }
    void statusText()
    {
        QFETCH(qint32, status);
        QFETCH(QByteArray, text);
        const CAX4CCString s(status);
        QCOMPARE(QByteArray(s.get()), text);
        // The longest form, such as "0x80000000", is 10 characters.
        QVERIFY(qstrlen(s.get()) <= 10);
    }

    // Lengths around 255 pin where the step text is cut.
    void exceptionText_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("kept");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("short") << 20 << 20;
        QTest::newRow("255 kept whole") << 255 << 255;
        QTest::newRow("256 cut") << 256 << 255;
        QTest::newRow("300 cut") << 300 << 255;
    }
    void exceptionText()
    {
        QFETCH(int, length);
        QFETCH(int, kept);
        std::string operation;
        // Letters cycling a to z make a cut at the wrong position show up in the comparison.
        for (int i = 0; i < length; ++i)
            operation += char('a' + i % 26);
        const CAXException e(operation.c_str(), -50);
        QCOMPARE(std::string(e.mStepText), operation.substr(0, size_t(kept)));
        QCOMPARE(e.mStatusCode, -50);
    }

    void nullOperationGivesEmptyText()
    {
        // A null step text must not be dereferenced; it yields an empty string.
        const CAXException e(nullptr, fourCCStatus("nohw"));
        QCOMPARE(e.mStepText[0], '\0');
        QCOMPARE(e.mStatusCode, fourCCStatus("nohw"));
    }
};

QTEST_GUILESS_MAIN(TestRecorderTexts)
#include "tst_recordertexts.moc"
