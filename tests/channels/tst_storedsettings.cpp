/*
 * Checks that the stored settings record of position, range, channel index, typed text channel and
 * language filter survives a save and a load through an INI file. It also checks that a missing
 * file gives the defaults and that damaged values load as defaults or clamped. Each test works in
 * its own temporary directory and reads back through a fresh UserDefaults, so what is compared is
 * what reached the file. The tests also cover channelIndexForSegmentCount, which maps a stored
 * 64-bit channel onto a control's segments, and a save that must report failure when the file
 * cannot be created.
 */
#include "ChannelFilter.h"
#include "SettingsStore.h"
#include "UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

// Registers StoredSettings with the meta-type system so it can be a QTest data column and a QFETCH
// type.
Q_DECLARE_METATYPE(StoredSettings)

namespace QTest {
// QCOMPARE prints both sides through this specialisation when they differ. Coordinates use 10
// significant digits so that near values still print apart. The qstrdup copy is handed to QTest,
// which frees it.
template <> char* toString(const StoredSettings& s)
{
    return qstrdup(QStringLiteral("lat %1 lon %2 range %3 channel %4 text \"%5\" language %6")
                       .arg(s.latitude, 0, 'g', 10)
                       .arg(s.longitude, 0, 'g', 10)
                       .arg(double(s.range))
                       .arg(s.channel)
                       .arg(s.textChannel)
                       .arg(s.languageFilterOn ? QStringLiteral("on") : QStringLiteral("off"))
                       .toUtf8()
                       .constData());
}
} // namespace QTest

namespace {

// Every test uses the same file name, but inside its own QTemporaryDir, which is removed with its
// contents when the directory object goes out of scope.
QString iniPath(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("settings.ini"));
}

// WriteOnly truncates, so the bytes replace the whole file. The QFile closes at scope end, so the
// content is on disk before the next reload opens it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds a new UserDefaults on each call, so values come from the file and not from an object that
// just wrote them.
StoredSettings reload(const QString& path)
{
    return loadStoredSettings(UserDefaults(path));
}

} // namespace

class TestStoredSettings : public QObject {
    Q_OBJECT
private slots:
    // The temporary directory is empty, so settings.ini does not exist yet. Every field is zero or
    // empty except the language filter, which starts on. The final compare ties these checks to a
    // value-initialised StoredSettings.
    void firstLaunchDefaults()
    {
        QTemporaryDir dir;
        const StoredSettings s = reload(iniPath(dir));
        QCOMPARE(s.latitude, 0.0);
        QCOMPARE(s.longitude, 0.0);
        QCOMPARE(s.range, 0.0f);
        QCOMPARE(s.channel, 0);
        QVERIFY(s.textChannel.isEmpty());
        QVERIFY(s.languageFilterOn);
        QCOMPARE(s, StoredSettings{});
    }

    void roundTrip_data()
    {
        QTest::addColumn<StoredSettings>("settings");

        StoredSettings segment;
        segment.latitude = 59.3293;
        segment.longitude = 18.0686;
        segment.range = 14.9f;
        segment.channel = 2;
        // The text field keeps typed text even while a segment (channel 2) is chosen, and that
        // text is stored too.
        segment.textChannel = QStringLiteral("typed-not-committed");
        QTest::newRow("segment, filter on") << segment;

        StoredSettings text;
        text.latitude = -33.8688;
        text.longitude = 151.2093;
        text.range = 100.0f;
        // kTextChannelIndex is written as the integer -1, as typesOfTheKeys checks.
        text.channel = kTextChannelIndex;
        text.textChannel = QStringLiteral("a-b");
        text.languageFilterOn = false;
        QTest::newRow("text channel, filter off") << text;

        // Copies the text-channel row and changes only the text.
        StoredSettings unicodeText = text;
        // A hand-edited or older file may hold any text; it must come back unchanged.
        unicodeText.textChannel = QString::fromUtf8("caf\u00e9, x=y; [z]");
        QTest::newRow("text needing INI escapes") << unicodeText;
    }
    // The writing store lives in an inner scope and is destroyed before reload reads the file
    // back.
    void roundTrip()
    {
        QFETCH(StoredSettings, settings);
        QTemporaryDir dir;
        {
            UserDefaults store(iniPath(dir));
            QVERIFY(saveStoredSettings(store, settings));
        }
        QCOMPARE(reload(iniPath(dir)), settings);
    }

    // The key holds the opposite of the field. Saving with the filter off writes
    // language_filter=true, and a hand-written language_filter=false loads as filter on.
    void languageFilterIsStoredInverted()
    {
        QTemporaryDir dir;
        StoredSettings off;
        off.languageFilterOn = false;
        {
            UserDefaults store(iniPath(dir));
            QVERIFY(saveStoredSettings(store, off));
            // Read from the writing store itself, before it is destroyed.
            QCOMPARE(store.boolForKey(QStringLiteral("language_filter")), true);
        }
        QVERIFY(!reload(iniPath(dir)).languageFilterOn);

        writeFile(iniPath(dir), "[General]\nlanguage_filter=false\n");
        QVERIFY(reload(iniPath(dir)).languageFilterOn);
    }

    // Pins the typed getter each key is read with: double, float, integer, optional string and
    // bool. Channel -1 marks the text channel, and the bool is false because the filter is on by
    // default.
    void typesOfTheKeys()
    {
        QTemporaryDir dir;
        StoredSettings s;
        s.latitude = 1.5;
        s.longitude = 2.5;
        s.range = 33.5f;
        s.channel = kTextChannelIndex;
        s.textChannel = QStringLiteral("abc");
        UserDefaults store(iniPath(dir));
        QVERIFY(saveStoredSettings(store, s));
        QCOMPARE(store.doubleForKey(QStringLiteral("latitude")), 1.5);
        QCOMPARE(store.doubleForKey(QStringLiteral("longitude")), 2.5);
        QCOMPARE(store.floatForKey(QStringLiteral("range")), 33.5f);
        QCOMPARE(store.integerForKey(QStringLiteral("channel")), -1);
        QCOMPARE(store.stringForKey(QStringLiteral("text_channel")).value(), QStringLiteral("abc"));
        QCOMPARE(store.boolForKey(QStringLiteral("language_filter")), false);
    }

    // The position is written only when both coordinates are known; otherwise the stored one
    // stays.
    void unknownPositionKeepsTheStoredOne_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<bool>("replaced");

        // NaN counts as an unknown coordinate, like 0.0.
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        // A zero in either coordinate is enough to keep the stored pair: latitude 0.0 with
        // longitude 18.5 leaves 59.3293 and 18.0686 in the file.
        QTest::newRow("latitude 0.0") << 0.0 << 18.5 << false;
        QTest::newRow("longitude 0.0") << 57.7 << 0.0 << false;
        QTest::newRow("no position") << 0.0 << 0.0 << false;
        QTest::newRow("not a number") << nan << 11.9 << false;
        QTest::newRow("live position") << 57.7089 << 11.9746 << true;
    }
    // The first save stores a known position. The second saves a candidate position together with
    // channel 1, and the channel check shows the second save still wrote its other keys when the
    // position was kept.
    void unknownPositionKeepsTheStoredOne()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        StoredSettings s;
        s.latitude = 59.3293;
        s.longitude = 18.0686;
        {
            UserDefaults store(iniPath(dir));
            QVERIFY(saveStoredSettings(store, s));
        }
        s.latitude = latitude;
        s.longitude = longitude;
        s.channel = 1;
        {
            UserDefaults store(iniPath(dir));
            QVERIFY(saveStoredSettings(store, s));
        }
        const StoredSettings loaded = reload(iniPath(dir));
        QCOMPARE(loaded.latitude, replaced ? latitude : 59.3293);
        QCOMPARE(loaded.longitude, replaced ? longitude : 18.0686);
        QCOMPARE(loaded.channel, 1);
    }

    // A range of 250 is clamped to 100. A negative or NaN range falls back to the default of 0. A
    // NaN latitude drops the longitude as well, so the pair loads as a whole. A non-numeric
    // channel loads as 0. Channel 9 loads unchanged, because matching it to the control is left to
    // channelIndexForSegmentCount.
    void damagedFileLoadsSafely_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<StoredSettings>("expected");

        StoredSettings top;
        top.range = 100.0f;
        QTest::newRow("range above the scale") << QByteArray("[General]\nrange=250\n") << top;
        QTest::newRow("negative range") << QByteArray("[General]\nrange=-3\n") << StoredSettings{};
        QTest::newRow("range nan") << QByteArray("[General]\nrange=nan\n") << StoredSettings{};
        QTest::newRow("latitude nan")
            << QByteArray("[General]\nlatitude=nan\nlongitude=18.0\n") << StoredSettings{};
        QTest::newRow("channel text") << QByteArray("[General]\nchannel=two\n") << StoredSettings{};
        StoredSettings unknownChannel;
        unknownChannel.channel = 9;
        QTest::newRow("channel the control lacks")
            << QByteArray("[General]\nchannel=9\n") << unknownChannel;
    }
    void damagedFileLoadsSafely()
    {
        QFETCH(QByteArray, file);
        QFETCH(StoredSettings, expected);
        QTemporaryDir dir;
        writeFile(iniPath(dir), file);
        QCOMPARE(reload(iniPath(dir)), expected);
    }

    // The stored value is qint64 because the file can hold numbers beyond int. -1 stays -1 (the
    // text channel) and 0 up to segments-1 stay as they are. Any other value selects 0, including
    // 2^40, which is not truncated. With no segments the result is -1.
    void storedChannelOnTheControl_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("segments");
        QTest::addColumn<int>("selected");

        QTest::newRow("text channel") << qint64(-1) << 4 << -1;
        QTest::newRow("first") << qint64(0) << 4 << 0;
        QTest::newRow("last") << qint64(3) << 4 << 3;
        QTest::newRow("one past the last") << qint64(4) << 4 << 0;
        QTest::newRow("dropped channel") << qint64(9) << 3 << 0;
        QTest::newRow("below -1") << qint64(-2) << 4 << 0;
        QTest::newRow("beyond int") << (qint64(1) << 40) << 4 << 0;
        QTest::newRow("no segments at all") << qint64(0) << 0 << -1;
    }
    void storedChannelOnTheControl()
    {
        QFETCH(qint64, stored);
        QFETCH(int, segments);
        QFETCH(int, selected);
        QCOMPARE(channelIndexForSegmentCount(stored, segments), selected);
    }

    // The path runs through a plain file named file, so settings.ini cannot be created beneath it
    // and saveStoredSettings must return false.
    void unwritableStoreReportsFailure()
    {
        QTemporaryDir dir;
        // A path below a plain file cannot be created.
        writeFile(dir.filePath(QStringLiteral("file")), "x");
        UserDefaults store(dir.filePath(QStringLiteral("file/settings.ini")));
        QVERIFY(!saveStoredSettings(store, StoredSettings{}));
    }
};

// Runs with a non-GUI application because these tests create no widgets. The moc include is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestStoredSettings)
#include "tst_storedsettings.moc"
