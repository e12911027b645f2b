/*
 * Checks LocalListenerIndex against a brute-force scan that applies `reaches` to every stored
 * report. The map `placed` mirrors what the index has been given, so every place or remove must be
 * done to both. bruteReachedBy and bruteReaching answer the two questions from that map.
 * disagreement asks the index the same questions for each placed report and for extra strangers,
 * then compares sizes. init empties the mirror before each test function, while each test builds
 * its own index.
 */
#include "ListenerIndex.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

// The index must give exactly the answers of `reaches` pair by pair, whatever the layout: random
// crowds, clients on each other's range boundary, odd coordinates, moves and departures.
class TestListenerIndex : public QObject {
    Q_OBJECT

    using Id = ListenerIndex::Id;
    // Keyed by id, so iterating it yields ids in ascending order and the brute answers come out
    // already sorted.
    std::map<Id, ClientReport> placed;

    // Takes its argument by value and returns it sorted, so the order of the index's answer does
    // not matter.
    static std::vector<Id> sorted(std::vector<Id> ids)
    {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Ids of placed reports that the sender's range and filter cover, in ascending order.
    std::vector<Id> bruteReachedBy(const ClientReport& sender) const
    {
        std::vector<Id> out;
        for (const auto& [id, r] : placed) {
            if (reaches(sender, r))
                out.push_back(id);
        }
        return out;
    }
    // Ids of placed senders whose range and filter cover the given listener, in ascending order.
    std::vector<Id> bruteReaching(const ClientReport& listener) const
    {
        std::vector<Id> out;
        for (const auto& [id, r] : placed) {
            if (reaches(r, listener))
                out.push_back(id);
        }
        return out;
    }
    // Compares both questions for every placed client and for a few strangers; returns the
    // first disagreement, empty when there is none.
    QString disagreement(const LocalListenerIndex& index,
                         const std::vector<ClientReport>& strangers) const
    {
        std::vector<ClientReport> asked;
        for (const auto& [id, r] : placed)
            asked.push_back(r);
        // Strangers are only asked about, never placed, so they probe positions the index holds no
        // entry for.
        asked.insert(asked.end(), strangers.begin(), strangers.end());
        for (const ClientReport& r : asked) {
            std::vector<Id> got;
            // The index fills `got`, and it is cleared before the second question so the reaching
            // answer is compared on its own.
            index.reachedBy(r, got);
            // Positions are printed with nine decimals so a boundary case can be rebuilt from the
            // failure message.
            if (sorted(got) != bruteReachedBy(r))
                return QStringLiteral("reachedBy %1,%2 range %3 filter %4")
                    .arg(r.latitude, 0, 'f', 9)
                    .arg(r.longitude, 0, 'f', 9)
                    .arg(r.rangeMetres)
                    .arg(r.channelFilter);
            got.clear();
            index.reaching(r, got);
            if (sorted(got) != bruteReaching(r))
                return QStringLiteral("reaching %1,%2 filter %3")
                    .arg(r.latitude, 0, 'f', 9)
                    .arg(r.longitude, 0, 'f', 9)
                    .arg(r.channelFilter);
        }
        // The count must equal the mirror's, so a removed id may not linger in the index.
        if (index.size() != int(placed.size()))
            return QStringLiteral("size %1, expected %2").arg(index.size()).arg(placed.size());
        return {};
    }

private slots:
    // Runs before each test function, so placements from an earlier test don't leak into the
    // mirror.
    void init() { placed.clear(); }

    void agreesWithReachesOnRandomLayouts_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<double>("spanDegrees"); // how far the crowd is spread
        QTest::addColumn<int>("filters");
        QTest::newRow("a town, one channel") << 1u << 0.05 << 1;
        QTest::newRow("a country, five channels") << 2u << 8.0 << 5;
        QTest::newRow("the whole globe, three channels") << 3u << 180.0 << 3;
        QTest::newRow("around the date line") << 4u << 3.0 << 2;
        QTest::newRow("at a pole") << 5u << 2.0 << 2;
    }
    void agreesWithReachesOnRandomLayouts()
    {
        QFETCH(quint32, seed);
        QFETCH(double, spanDegrees);
        QFETCH(int, filters);
        QRandomGenerator rng(seed);
        // Seed 5 centres the crowd at 89.5° latitude near the pole and seed 4 at 179° longitude
        // beside the date line; the other seeds use 48° and 10°.
        const double centreLat = seed == 5 ? 89.5 : 48.0;
        const double centreLon = seed == 4 ? 179.0 : 10.0;
        // Ranges run from zero to 24000000 m, which is more than half the earth's circumference of
        // about 20015 km, so the largest range reaches anywhere.
        const qint64 ranges[] = {0, 30, 80, 500, 1000, 3000, 50000, 300000, 5000000, 24000000};
        auto randomReport = [&] {
            double lat = centreLat + (rng.generateDouble() - 0.5) * spanDegrees;
            // Longitude spreads twice as wide as latitude. Latitude is clamped: centre 48 with
            // span 180 gives -42..138, cut to 90. Longitude is wrapped once: with centre 179 and
            // span 3 it can reach 182 and becomes -178, and with centre 10 and span 180 it stays
            // within -170..190, so one wrap suffices.
            double lon = centreLon + (rng.generateDouble() - 0.5) * 2 * spanDegrees;
            lat = std::clamp(lat, -90.0, 90.0);
            if (lon > 180)
                lon -= 360;
            if (lon < -180)
                lon += 360;
            // Filters are named CH0 up to CH(filters-1), so a larger `filters` makes matching
            // channels rarer.
            return ClientReport{lat, lon, ranges[rng.bounded(int(std::size(ranges)))],
                                QStringLiteral("CH%1").arg(rng.bounded(filters))};
        };

        LocalListenerIndex index;
        for (Id id = 0; id < 300; ++id) {
            ClientReport r = randomReport();
            // Every fifth client sits exactly on, just inside or just outside the range of the
            // one before it, where only the haversine itself can decide.
            if (id % 5 == 4 && placed.count(id - 1)) {
                const ClientReport& prev = placed[id - 1];
                // The boundary pair shares a filter, so only the distance decides.
                r.channelFilter = prev.channelFilter;
                const double d = greatCircleDistanceMetres(prev.latitude, prev.longitude,
                                                           r.latitude, r.longitude);
                if (std::isfinite(d)) {
                    // floor(d) leaves the neighbour just short unless d is whole, and ceil(d) just
                    // covers it; for example d = 1234.6 gives 1234 or 1235.
                    const qint64 around[] = {qint64(std::floor(d)), qint64(std::ceil(d))};
                    r.rangeMetres = around[rng.bounded(2)];
                    // Both clients get the same range, which puts each on the other's boundary in
                    // both directions; re-placing id-1 with its new range also exercises updating
                    // an entry the index already holds, after the mirror has been changed to
                    // match.
                    placed[id - 1].rangeMetres = r.rangeMetres;
                    index.place(id - 1, placed[id - 1]);
                }
            }
            placed[id] = r;
            index.place(id, r);
        }
        std::vector<ClientReport> strangers;
        for (int i = 0; i < 20; ++i)
            strangers.push_back(randomReport());
        QString why = disagreement(index, strangers);
        QVERIFY2(why.isEmpty(), qPrintable(why));

        // Moves, range changes, departures and returns, ids reused.
        for (int step = 0; step < 200; ++step) {
            // Ids come from 0..299, so the steps hit live ids, ids already removed, and ids placed
            // again after leaving; one case in three removes, and the other two place a fresh
            // report.
            const Id id = rng.bounded(300);
            switch (rng.bounded(3)) {
            case 0:
                // Removing an id that is already gone leaves the map unchanged, and the index must
                // stay in step with it.
                placed.erase(id);
                index.remove(id);
                break;
            default:
                placed[id] = randomReport();
                index.place(id, placed[id]);
                break;
            }
        }
        why = disagreement(index, strangers);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void oddReportsAreJudgedByTheRuleItself()
    {
        // The reports include an unknown (NaN) latitude, latitude 91, longitude 378, an infinite
        // latitude, ranges of -1 and 0, the antipode of the first report with a range near half
        // the circumference, and an empty filter; the index must answer exactly as reaches does
        // for each.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const QString all = QStringLiteral("ALL");
        LocalListenerIndex index;
        const ClientReport reports[] = {
            {59.3293, 18.0686, 5000, all},        {59.3383, 18.0686, 30, all},
            {nan, 18.0, 24000000, all},           {91.0, 18.0686, 24000000, all},
            {59.3293, 378.0686, 24000000, all},   {inf, 0.0, 24000000, all},
            {59.3293, 18.0686, -1, all},          {59.3293, 18.0686, 0, all},
            {-59.3293, -161.9314, 20015087, all}, {10.0, 20.0, 24000000, QString()},
        };
        Id id = 0;
        for (const ClientReport& r : reports) {
            placed[id] = r;
            index.place(id++, r);
        }
        // Two strangers: one at 0,0 with an unlimited range and one with no known position.
        const QString why = disagreement(index, {{0.0, 0.0, 24000000, all}, {nan, nan, 10, all}});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Everyone leaves: nothing is left to find.
        for (Id i = 0; i < id; ++i)
            index.remove(i);
        std::vector<Id> found;
        // After every removal, even an unlimited range from the first report's position finds
        // nothing.
        index.reachedBy({59.3293, 18.0686, 24000000, all}, found);
        QVERIFY(found.empty());
        QCOMPARE(index.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestListenerIndex)
#include "tst_listenerindex.moc"
