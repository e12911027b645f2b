/*
 * Checks the UserDefaults store that lives in a file at a given path. A key that was never written
 * reads as that type's zero value. Typed values written, flushed with synchronize and read through
 * a fresh instance on the same path come back equal. Text that cannot be parsed as the asked type
 * also reads as the zero value. Each test works inside its own QTemporaryDir, so no file outlives
 * the test.
 */
#include "UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestUserDefaults : public QObject {
    Q_OBJECT
private slots:
    void absentKeysGiveDefaults()
    {
        QTemporaryDir dir;
        // The path names a file that nothing has written yet.
        UserDefaults d(dir.filePath(QStringLiteral("p.ini")));
        QCOMPARE(d.doubleForKey(QStringLiteral("x")), 0.0);
        QCOMPARE(d.integerForKey(QStringLiteral("x")), 0);
        QCOMPARE(d.boolForKey(QStringLiteral("x")), false);
        QVERIFY(!d.stringForKey(QStringLiteral("x")).has_value());
        QVERIFY(!d.hasKey(QStringLiteral("x")));
    }

    void typedValuesSurviveAReopen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.ini"));
        {
            // The inner scope destroys this instance before the second one opens the same path, so
            // the reads below must come from the file, not from memory.
            UserDefaults d(path);
            d.setDouble(59.3293, QStringLiteral("latitude"));
            d.setFloat(14.9f, QStringLiteral("range"));
            d.setInteger(-1, QStringLiteral("channel"));
            d.setBool(true, QStringLiteral("flag"));
            d.setString(QStringLiteral("a-b, c=d"), QStringLiteral("text"));
            // A null QString is stored as well; the check below asks only that the key reads back
            // as present, not what text it holds.
            d.setString(QString(), QStringLiteral("empty"));
            QVERIFY(d.synchronize());
        }
        UserDefaults d(path);
        QCOMPARE(d.doubleForKey(QStringLiteral("latitude")), 59.3293);
        QCOMPARE(d.floatForKey(QStringLiteral("range")), 14.9f);
        QCOMPARE(d.integerForKey(QStringLiteral("channel")), -1);
        QCOMPARE(d.boolForKey(QStringLiteral("flag")), true);
        QCOMPARE(d.stringForKey(QStringLiteral("text")).value(), QStringLiteral("a-b, c=d"));
        QVERIFY(d.stringForKey(QStringLiteral("empty")).has_value());
        d.removeObject(QStringLiteral("flag"));
        QVERIFY(!d.hasKey(QStringLiteral("flag")));
    }

    void garbageInTheFileReadsAsDefault()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written by hand under the General group, with values that no number or boolean parser
        // accepts.
        f.write("[General]\nlatitude=north\nchannel=two\nflag=maybe\n");
        f.close();
        UserDefaults d(path);
        QCOMPARE(d.doubleForKey(QStringLiteral("latitude")), 0.0);
        QCOMPARE(d.integerForKey(QStringLiteral("channel")), 0);
        QCOMPARE(d.boolForKey(QStringLiteral("flag")), false);
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
