/*
 * Tests the location layer: the fix filter, the latitude and longitude parser, the choice of
 * position source from command-line values, and a LocationManager fed by several sources.
 * RecordingDelegate collects every update and error the manager reports, with each update holding
 * the new and previous location. Sources are fixed, NMEA replay, system or the hand-moved
 * ManualSource, and the manager owns whichever one it is given. Fixed and file sources report from
 * the event loop after startUpdatingLocation, so those tests wait. ManualSource emits
 * synchronously, so its test checks counts right after each move.
 */
#include "LocationManager.h"
#include "PositionSource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

// Needed so Location can be a QTest data column.
Q_DECLARE_METATYPE(Location)

namespace {

// Remembers what the manager told it.
class RecordingDelegate : public LocationManagerDelegate {
public:
    // One callback: the new fix and the one the manager reported before it, which is invalid for
    // the first fix.
    struct Update {
        Location now;
        Location before;
    };
    QList<Update> updates;
    QList<LocationError> errors;

    void locationManagerDidUpdateToLocation(LocationManager*, const Location& newLocation,
                                            const Location& oldLocation) override
    {
        updates.append({newLocation, oldLocation});
    }
    void locationManagerDidFailWithError(LocationManager*, const LocationError& error) override
    {
        errors.append(error);
    }
};

// A source the test moves by hand.
class ManualSource : public PositionSource {
    Q_OBJECT
public:
    // Lets the test check that the manager starts and stops its source.
    bool running = false;
    void start() override { running = true; }
    void stop() override { running = false; }
    void moveTo(double latitude, double longitude)
    {
        Location l;
        l.latitude = latitude;
        l.longitude = longitude;
        // Any non-negative accuracy will do here; it is positive so every move passes the fix
        // filter.
        l.horizontalAccuracy = 5;
        emit positionUpdated(l);
    }
};

// Frames an NMEA body with "$", "*", the checksum and CR LF. The checksum is the XOR of every body
// byte as two upper-case hex digits; a body of "A" (0x41) gives "41", and a sum of 0x0A is padded
// to "0A".
QByteArray nmeaSentence(const QByteArray& body)
{
    quint8 sum = 0;
    for (const char c : body)
        sum ^= quint8(c);
    return '$' + body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

// Builds a fix with the given horizontal and vertical accuracies at a default position of 59.3,
// 18.0.
Location fix(double h, double v, double latitude = 59.3, double longitude = 18.0)
{
    Location l;
    l.latitude = latitude;
    l.longitude = longitude;
    l.horizontalAccuracy = h;
    l.verticalAccuracy = v;
    return l;
}

} // namespace

class TestLocationManager : public QObject {
    Q_OBJECT
private slots:
    void fixFilter_data()
    {
        QTest::addColumn<Location>("location");
        QTest::addColumn<bool>("accepted");

        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("both accuracies") << fix(5, 10) << true;
        // A negative vertical accuracy or NaN means no altitude, which still gives a usable fix.
        QTest::newRow("no altitude") << fix(5, -1) << true;
        QTest::newRow("exact, no altitude") << fix(0, -1) << true;
        QTest::newRow("vertical NaN") << fix(5, nan) << true;
        QTest::newRow("no horizontal accuracy") << fix(-1, 10) << false;
        // -0.0 is rejected while 0 is accepted. A plain "less than zero" test would accept -0.0,
        // because -0.0 < 0 is false, so the filter has to look at the sign.
        QTest::newRow("negative zero") << fix(-0.0, 10) << false;
        QTest::newRow("horizontal NaN") << fix(nan, 10) << false;
        QTest::newRow("latitude beyond the pole") << fix(5, 5, 90.5, 0) << false;
        QTest::newRow("longitude beyond 180") << fix(5, 5, 0, -180.5) << false;
        QTest::newRow("latitude NaN") << fix(5, 5, nan, 0) << false;
        // Exactly -90 and 180 are still inside the range; only values beyond them fail.
        QTest::newRow("corners") << fix(5, -1, -90, 180) << true;
    }
    void fixFilter()
    {
        QFETCH(Location, location);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableFix(location), accepted);
    }

    void parseLatLon_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("errorFragment");

        // The coordinates are compared exactly, so parsing must give the same double as these
        // literals.
        QTest::newRow("plain") << QStringLiteral("59.3293,18.0686") << true << 59.3293 << 18.0686
                               << QString();
        QTest::newRow("spaces") << QStringLiteral(" 59.3293 , 18.0686 ") << true << 59.3293
                                << 18.0686 << QString();
        QTest::newRow("south west")
            << QStringLiteral("-33.8688,-70.5") << true << -33.8688 << -70.5 << QString();
        QTest::newRow("integers") << QStringLiteral("0,0") << true << 0.0 << 0.0 << QString();
        QTest::newRow("corners") << QStringLiteral("-90,180") << true << -90.0 << 180.0
                                 << QString();
        // Text that is not two plain numbers gives an error containing this format hint. Numbers
        // out of range give an error that names the coordinate and its value.
        const QString format = QStringLiteral("LAT,LON");
        QTest::newRow("empty") << QString() << false << 0.0 << 0.0 << format;
        QTest::newRow("one number") << QStringLiteral("59.3") << false << 0.0 << 0.0 << format;
        QTest::newRow("three numbers")
            << QStringLiteral("59.3,18.0,12") << false << 0.0 << 0.0 << format;
        // A decimal-comma form such as "59,3;18,0" must fail rather than be read as other numbers.
        QTest::newRow("decimal commas")
            << QStringLiteral("59,3;18,0") << false << 0.0 << 0.0 << format;
        QTest::newRow("words") << QStringLiteral("north,east") << false << 0.0 << 0.0 << format;
        QTest::newRow("missing longitude")
            << QStringLiteral("59.3,") << false << 0.0 << 0.0 << format;
        // NaN and infinity parse as numbers but are rejected with the format error, not the range
        // error.
        QTest::newRow("nan") << QStringLiteral("nan,0") << false << 0.0 << 0.0 << format;
        QTest::newRow("inf") << QStringLiteral("0,inf") << false << 0.0 << 0.0 << format;
        QTest::newRow("latitude too big")
            << QStringLiteral("91,0") << false << 0.0 << 0.0 << QStringLiteral("Latitude 91");
        QTest::newRow("longitude too small")
            << QStringLiteral("0,-181") << false << 0.0 << 0.0 << QStringLiteral("Longitude -181");
    }
    void parseLatLon()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, errorFragment);
        QString error;
        // Scoped to the global function, because the slot of the same name would hide it inside
        // this class.
        const auto point = ::parseLatLon(text, &error);
        QCOMPARE(point.has_value(), ok);
        if (ok) {
            QCOMPARE(point->latitude, latitude);
            QCOMPARE(point->longitude, longitude);
        } else {
            QVERIFY2(error.contains(errorFragment), qPrintable(error));
        }
    }

    void chooseFromTheCommandLine()
    {
        // The replay file has to exist, so an empty file is created. Its contents are never read
        // here.
        QTemporaryDir dir;
        const QString nmea = dir.filePath(QStringLiteral("track.nmea"));
        QFile file(nmea);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString none;
        QString error;

        // With neither option given, the system source is used.
        QCOMPARE(choosePositionSource(none, none, &error)->kind,
                 PositionSourceChoice::Kind::System);
        const auto fixed = choosePositionSource(QStringLiteral("1.5,2.5"), none, &error);
        QVERIFY(fixed);
        QCOMPARE(fixed->kind, PositionSourceChoice::Kind::Fixed);
        QCOMPARE(fixed->position, (GeoPoint{1.5, 2.5}));
        const auto replay = choosePositionSource(none, nmea, &error);
        QVERIFY(replay);
        QCOMPARE(replay->kind, PositionSourceChoice::Kind::NmeaReplay);
        QCOMPARE(replay->nmeaFile, nmea);

        // A position and a file together are refused.
        QVERIFY(!choosePositionSource(QStringLiteral("1,2"), nmea, &error));
        QVERIFY2(error.contains(QStringLiteral("not both")), qPrintable(error));
        QVERIFY(!choosePositionSource(QStringLiteral("1;2"), none, &error));
        // The error names the option that was wrong.
        QVERIFY2(error.startsWith(QStringLiteral("--position")), qPrintable(error));
        // A replay file that does not exist is refused at choice time, and the error names it.
        QVERIFY(!choosePositionSource(none, dir.filePath(QStringLiteral("missing.nmea")), &error));
        QVERIFY2(error.contains(QStringLiteral("missing.nmea")), qPrintable(error));
    }

    void fixedPositionIsReportedAtStartAndRepeated()
    {
        // The manager owns its source. The third constructor argument is passed as it stands.
        LocationManager manager(std::make_unique<FixedPositionSource>(59.3293, 18.0686, 20));
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);
        manager.startUpdatingLocation();
        // Delivered from the event loop, not from inside the start call.
        QCOMPARE(delegate.updates.size(), 0);
        // The same position keeps being reported; three updates show it repeats.
        QTRY_VERIFY_WITH_TIMEOUT(delegate.updates.size() >= 3, 5000);

        const auto& first = delegate.updates.at(0);
        QCOMPARE(first.now.latitude, 59.3293);
        QCOMPARE(first.now.longitude, 18.0686);
        QVERIFY(first.now.timestamp.isValid());
        QVERIFY(!first.before.isValid());
        QVERIFY(isAcceptableFix(first.now));
        // Each update's previous location is the one reported just before it.
        QCOMPARE(delegate.updates.at(1).before, first.now);
        // location() is the most recent reported fix.
        QCOMPARE(manager.location(), delegate.updates.last().now);
        QVERIFY(delegate.errors.isEmpty());
    }

    void fixedPositionFromTheFactoryComesAtOnce()
    {
        // Without an error pointer, as start-up code might call it.
        const auto choice = choosePositionSource(QStringLiteral("57.7089,11.9746"), QString());
        QVERIFY(choice);
        LocationManager manager(createPositionSource(*choice));
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);
        manager.startUpdatingLocation();
        // Exactly one update within two seconds; the position from the command line is reported at
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(delegate.updates.size(), 1, 2000);
        QCOMPARE(delegate.updates.at(0).now.latitude, 57.7089);
        manager.stopUpdatingLocation();
    }

    void nmeaReplayGivesFixesWithHorizontalAccuracy()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("track.nmea"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Three fixes 0.2 s apart moving north; GGA without altitude on the last one.
        file.write(
            nmeaSentence("GPGGA,120000.00,5919.7580,N,01804.1160,E,1,08,1.0,20.0,M,25.0,M,,"));
        file.write(nmeaSentence("GPRMC,120000.00,A,5919.7580,N,01804.1160,E,0.0,0.0,010124,,,A"));
        file.write(
            nmeaSentence("GPGGA,120000.20,5919.8580,N,01804.1160,E,1,08,2.0,20.0,M,25.0,M,,"));
        file.write(nmeaSentence("GPRMC,120000.20,A,5919.8580,N,01804.1160,E,0.0,0.0,010124,,,A"));
        // 3352.1280 S is -(33 + 52.128/60) = -33.8688, and 15112.5580 E is 151 + 12.558/60 =
        // 151.2093. The altitude fields are empty.
        file.write(nmeaSentence("GPGGA,120000.40,3352.1280,S,15112.5580,E,1,05,1.5,,,,,,"));
        file.close();

        const auto choice = choosePositionSource(QString(), path);
        QVERIFY(choice);
        LocationManager manager(createPositionSource(*choice));
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);
        // No distance filter, so every fix is reported, including the second one about 190 m
        // north.
        manager.setDistanceFilter(kDistanceFilterNone);
        manager.setDesiredAccuracy(kLocationAccuracyBest);
        manager.startUpdatingLocation();
        // Waits for the last fix by its latitude, so the whole file has been replayed.
        QTRY_VERIFY_WITH_TIMEOUT(!delegate.updates.isEmpty() &&
                                     qFuzzyCompare(delegate.updates.last().now.latitude, -33.8688),
                                 10000);
        QVERIFY(delegate.errors.isEmpty());

        const Location first = delegate.updates.first().now;
        // Compared with a tolerance because the minutes are converted to degrees.
        QVERIFY(qAbs(first.latitude - 59.3293) < 1e-6);
        QVERIFY(qAbs(first.longitude - 18.0686) < 1e-6);
        for (const auto& update : std::as_const(delegate.updates)) {
            QVERIFY2(update.now.horizontalAccuracy > 0,
                     qPrintable(QString::number(update.now.horizontalAccuracy)));
            // No GSA sentence, so no vertical accuracy; the fix counts all the same.
            QVERIFY(update.now.verticalAccuracy < 0);
            QVERIFY(isAcceptableFix(update.now));
        }
        const Location last = delegate.updates.last().now;
        QVERIFY(qAbs(last.longitude - 151.2093) < 1e-6);

        // One fix per time stamp, its accuracy following the dilution of precision (1.0, 2.0, 1.5).
        QCOMPARE(delegate.updates.size(), 3);
        const double perHdop = first.horizontalAccuracy;
        // The HDOP values are 1.0, 2.0 and 1.5, so the later accuracies must be 2 and 1.5 times
        // the first.
        QCOMPARE(delegate.updates.at(1).now.horizontalAccuracy, 2.0 * perHdop);
        QCOMPARE(delegate.updates.at(2).now.horizontalAccuracy, 1.5 * perHdop);
        QCOMPARE(delegate.updates.at(1).before, first);
        QVERIFY(first.timestamp < last.timestamp);
    }

    void unreadableNmeaFileFailsOnStart()
    {
        // The missing path is only found when the source starts.
        LocationManager manager(
            createNmeaPositionSource(QStringLiteral("/nonexistent/track.nmea")));
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);
        manager.startUpdatingLocation();
        // The error is delivered from the event loop, not from inside startUpdatingLocation.
        QCOMPARE(delegate.errors.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.errors.size(), 1, 2000);
        // The error carries the file name so the user can see which file failed.
        QCOMPARE(delegate.errors.at(0).code, LocationError::Code::Unavailable);
        QVERIFY2(delegate.errors.at(0).message.contains(QStringLiteral("track.nmea")),
                 qPrintable(delegate.errors.at(0).message));
        QVERIFY(delegate.updates.isEmpty());
    }

    void missingSystemSourceFailsWithoutCrashing()
    {
        // A null system source, with the message to report in its place.
        LocationManager manager(
            std::make_unique<GeoPositionSource>(nullptr, QStringLiteral("nothing here")));
        manager.setDesiredAccuracy(kLocationAccuracyBest);
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);
        manager.startUpdatingLocation();
        QTRY_COMPARE_WITH_TIMEOUT(delegate.errors.size(), 1, 2000);
        // The given message is passed on to the delegate as it stands.
        QCOMPARE(delegate.errors.at(0).message, QStringLiteral("nothing here"));
        manager.stopUpdatingLocation();
    }

    void distanceFilterAndStop()
    {
        auto owned = std::make_unique<ManualSource>();
        ManualSource* source = owned.get();
        LocationManager manager(std::move(owned));
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);

        // Moves before start are dropped.
        source->moveTo(59.0, 18.0);
        QVERIFY2(delegate.updates.isEmpty(), "reported before start");

        // With a 100 m filter, a move is reported only when it is at least that far from the last
        // reported fix.
        manager.setDistanceFilter(100);
        manager.startUpdatingLocation();
        QVERIFY(source->running);
        source->moveTo(59.0, 18.0);
        // 0.0005 degrees of latitude is about 111 km × 0.0005 ≈ 56 m, below the filter, so it is
        // not reported.
        source->moveTo(59.0005, 18.0); // about 56 m
        // 0.002 degrees is about 222 m from 59.0, so it is reported.
        source->moveTo(59.002, 18.0);  // about 222 m
        QCOMPARE(delegate.updates.size(), 2);
        // The previous location is the last reported one, 59.0, and not the skipped 59.0005.
        QCOMPARE(delegate.updates.at(1).before.latitude, 59.0);
        QCOMPARE(delegate.updates.at(1).now.latitude, 59.002);

        manager.setDistanceFilter(kDistanceFilterNone);
        // With the filter off, even a fix at the same place is reported.
        source->moveTo(59.002, 18.0);
        QCOMPARE(delegate.updates.size(), 3);

        // Stopping also stops the source, and later moves are not reported.
        manager.stopUpdatingLocation();
        QVERIFY(!source->running);
        source->moveTo(10, 10);
        QCOMPARE(delegate.updates.size(), 3);

        // No delegate: updates must still reach location() without a callback.
        manager.setDelegate(nullptr);
        manager.startUpdatingLocation();
        source->moveTo(11, 11);
        QCOMPARE(manager.location().latitude, 11.0);
    }
};

QTEST_GUILESS_MAIN(TestLocationManager)
#include "tst_locationmanager.moc"
