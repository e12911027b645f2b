/*
 * Tests greatCircleDistanceMetres against known distances, symmetry and an unknown point. It also
 * checks the `reaches` rule: within range, on an exactly equal filter, with a non-negative range
 * and a known position. Reports are built with `at`, and ClientReport is registered as a metatype
 * so it can fill a QTest column.
 */
#include "ListenerSelection.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <numbers>

Q_DECLARE_METATYPE(ClientReport)

namespace {

// Half the circumference for the mean radius; divided by 180 it is one degree of arc along any
// great circle.
constexpr double kHalfCircumference = std::numbers::pi * kMeanEarthRadiusMetres;

// Defaults to a zero range on the ALL filter.
ClientReport at(double latitude, double longitude, qint64 range = 0,
                const QString& filter = QStringLiteral("ALL"))
{
    return {latitude, longitude, range, filter};
}

} // namespace

class TestListenerSelection : public QObject {
    Q_OBJECT
private slots:
    void distance_data()
    {
        QTest::addColumn<double>("lat1");
        QTest::addColumn<double>("lon1");
        QTest::addColumn<double>("lat2");
        QTest::addColumn<double>("lon2");
        QTest::addColumn<double>("metres");
        QTest::addColumn<double>("tolerance");

        QTest::newRow("same point") << 59.3293 << 18.0686 << 59.3293 << 18.0686 << 0.0 << 1e-6;
        // A tolerance of 2 km on about 398 km.
        QTest::newRow("Stockholm-Gothenburg")
            << 59.3293 << 18.0686 << 57.7089 << 11.9746 << 398000.0 << 2000.0;
        QTest::newRow("one degree of the equator")
            << 0.0 << 0.0 << 0.0 << 1.0 << kHalfCircumference / 180 << 1e-3;
        // 179.5 and -179.5 are one degree apart across the date line, not 359.
        QTest::newRow("across the date line")
            << 0.0 << 179.5 << 0.0 << -179.5 << kHalfCircumference / 180 << 1e-3;
        QTest::newRow("antipodes on the equator")
            << 0.0 << 0.0 << 0.0 << 180.0 << kHalfCircumference << 1e-3;
        // Haversine is ill-conditioned at the antipodes: within a metre is as good as it gets.
        QTest::newRow("antipodes off the equator")
            << 10.0 << 20.0 << -10.0 << -160.0 << kHalfCircumference << 1.0;
        QTest::newRow("pole to pole") << 90.0 << 0.0 << -90.0 << 0.0 << kHalfCircumference << 1e-3;
    }
    void distance()
    {
        QFETCH(double, lat1);
        QFETCH(double, lon1);
        QFETCH(double, lat2);
        QFETCH(double, lon2);
        QFETCH(double, metres);
        QFETCH(double, tolerance);
        const double there = greatCircleDistanceMetres(lat1, lon1, lat2, lon2);
        // Swapping the ends must give the same distance to within a micrometre.
        const double back = greatCircleDistanceMetres(lat2, lon2, lat1, lon1);
        QVERIFY2(std::abs(there - metres) <= tolerance, qPrintable(QString::number(there, 'f', 3)));
        QVERIFY(std::abs(there - back) <= 1e-6);
    }

    void distanceOfUnknownPointIsNaN()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // An unknown latitude propagates as NaN rather than becoming zero or a finite distance.
        QVERIFY(std::isnan(greatCircleDistanceMetres(nan, 0, 0, 0)));
    }

    void reaches_data()
    {
        QTest::addColumn<ClientReport>("sender");
        QTest::addColumn<ClientReport>("listener");
        QTest::addColumn<bool>("reached");

        const double stoGot = greatCircleDistanceMetres(59.3293, 18.0686, 57.7089, 11.9746);
        // Rounding the real distance up gives a range that covers Gothenburg, and rounding it down
        // one that falls short, so the boundary is tested to the metre.
        const auto justOver = qint64(std::ceil(stoGot));
        const auto justUnder = qint64(std::floor(stoGot));
        const ClientReport gothenburg = at(57.7089, 11.9746);

        // A zero range still reaches a listener at the same point, so the distance test is
        // inclusive.
        QTest::newRow("same point, range 0") << at(1, 2, 0) << at(1, 2) << true;
        QTest::newRow("range just covers") << at(59.3293, 18.0686, justOver) << gothenburg << true;
        QTest::newRow("range just short") << at(59.3293, 18.0686, justUnder) << gothenburg << false;
        QTest::newRow("30 m range, 300 km away") << at(59.3293, 18.0686, 30) << gothenburg << false;
        // 24000000 m exceeds the antipodal distance, so the listener is reached despite the
        // haversine error there.
        QTest::newRow("unlimited reaches the antipodes")
            << at(10, 20, 24000000) << at(-10, -160) << true;
        QTest::newRow("other channel") << at(1, 2, 24000000, QStringLiteral("ALL"))
                                       << at(1, 2, 0, QStringLiteral("Music")) << false;
        // Filters must match exactly: case and any language suffix both count.
        QTest::newRow("case differs") << at(1, 2, 24000000, QStringLiteral("ALL"))
                                      << at(1, 2, 0, QStringLiteral("all")) << false;
        QTest::newRow("language suffix differs") << at(1, 2, 24000000, QStringLiteral("a-b-en"))
                                                 << at(1, 2, 0, QStringLiteral("a-b")) << false;
        // Two empty filters are equal, so they match.
        QTest::newRow("both on the empty filter")
            << at(1, 2, 10, QString()) << at(1, 2, 0, QString()) << true;
        // A negative range reaches nobody, not even at distance zero.
        QTest::newRow("negative range") << at(1, 2, -1) << at(1, 2) << false;
        QTest::newRow("listener position unknown")
            << at(1, 2, 24000000) << at(std::numeric_limits<double>::quiet_NaN(), 2) << false;
    }
    void reaches()
    {
        QFETCH(ClientReport, sender);
        QFETCH(ClientReport, listener);
        QFETCH(bool, reached);
        // The scope operator picks the free function, which the slot named reaches would otherwise
        // hide.
        QCOMPARE(::reaches(sender, listener), reached);
    }
};

QTEST_GUILESS_MAIN(TestListenerSelection)
#include "tst_listenerselection.moc"
