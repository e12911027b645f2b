#include "ListenerIndex.h"

#include <cmath>
#include <numbers>

namespace {

// Dot products of unit vectors computed from ordinary coordinates, the cosine of a range's
// angle and the haversine all carry rounding errors of a few 1e-16. Pairs whose dot product is
// farther than this from the threshold are decided by it; the rest go to `reaches`.
constexpr double kBand = 1e-12;

struct UnitVector {
    double x, y, z;
};

// Coordinates for which the unit vector is as precise as the haversine. Anything else (not
// finite, or outside the usual degrees) is checked with `reaches` pair by pair.
bool ordinary(const ClientReport& r)
{
    return std::isfinite(r.latitude) && std::isfinite(r.longitude) &&
           std::fabs(r.latitude) <= 90.0 && std::fabs(r.longitude) <= 180.0;
}

UnitVector unitVector(const ClientReport& r)
{
    const double phi = r.latitude * std::numbers::pi / 180.0;
    const double lambda = r.longitude * std::numbers::pi / 180.0;
    return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

// The cosine of the angle a range spans at the Earth's centre: a point is within range when
// the dot product of the two unit vectors is at least this.
double cosineOfRange(qint64 rangeMetres)
{
    if (rangeMetres < 0)
        return 2.0; // no distance is negative: nothing is within
    const double angle = double(rangeMetres) / kMeanEarthRadiusMetres;
    if (angle > std::numbers::pi + 1e-9)
        return -2.0; // beyond half the circumference: everything is within
    return std::cos(std::min(angle, std::numbers::pi));
}

} // namespace

struct LocalListenerIndex::Group {
    // One array per component, so that the scans below run over contiguous doubles.
    std::vector<double> x, y, z, cosRange;
    std::vector<Id> ids;
    std::vector<Id> odd;

    quint32 add(Id id, const UnitVector& u, double cosine)
    {
        x.push_back(u.x);
        y.push_back(u.y);
        z.push_back(u.z);
        cosRange.push_back(cosine);
        ids.push_back(id);
        return quint32(ids.size() - 1);
    }
    // Removes the element at i by moving the last one there; returns the id that moved.
    Id take(quint32 i)
    {
        const Id moved = ids.back();
        x[i] = x.back();
        y[i] = y.back();
        z[i] = z.back();
        cosRange[i] = cosRange.back();
        ids[i] = moved;
        x.pop_back();
        y.pop_back();
        z.pop_back();
        cosRange.pop_back();
        ids.pop_back();
        return moved;
    }
    bool empty() const { return ids.empty() && odd.empty(); }
};

LocalListenerIndex::LocalListenerIndex() = default;
LocalListenerIndex::~LocalListenerIndex() = default;

LocalListenerIndex::Group* LocalListenerIndex::groupOf(const ClientReport& report) const
{
    const auto it = m_groups.find(report.channelFilter);
    return it == m_groups.end() ? nullptr : it->second.get();
}

void LocalListenerIndex::place(Id id, const ClientReport& report)
{
    remove(id);
    if (id >= m_entries.size())
        m_entries.resize(std::size_t(id) + 1);
    auto& slot = m_groups[report.channelFilter];
    if (!slot)
        slot = std::make_unique<Group>();
    Group* group = slot.get();
    Entry& e = m_entries[id];
    e.group = group;
    e.report = report;
    e.odd = !ordinary(report);
    if (e.odd) {
        e.index = quint32(group->odd.size());
        group->odd.push_back(id);
    } else {
        e.index = group->add(id, unitVector(report), cosineOfRange(report.rangeMetres));
    }
    ++m_placed;
}

void LocalListenerIndex::remove(Id id)
{
    if (id >= m_entries.size() || !m_entries[id].group)
        return;
    Entry& e = m_entries[id];
    Group* group = e.group;
    if (e.odd) {
        const Id moved = group->odd.back();
        group->odd[e.index] = moved;
        group->odd.pop_back();
        if (moved != id)
            m_entries[moved].index = e.index;
    } else {
        const Id moved = group->take(e.index);
        if (moved != id)
            m_entries[moved].index = e.index;
    }
    const QString filter = e.report.channelFilter;
    e = Entry{};
    --m_placed;
    if (group->empty())
        m_groups.erase(filter);
}

void LocalListenerIndex::reachedBy(const ClientReport& sender, std::vector<Id>& out) const
{
    const Group* group = groupOf(sender);
    if (!group)
        return;
    for (Id id : group->odd) {
        if (reaches(sender, m_entries[id].report))
            out.push_back(id);
    }
    const std::size_t n = group->ids.size();
    if (!ordinary(sender)) {
        for (std::size_t i = 0; i < n; ++i) {
            if (reaches(sender, m_entries[group->ids[i]].report))
                out.push_back(group->ids[i]);
        }
        return;
    }
    const UnitVector s = unitVector(sender);
    const double threshold = cosineOfRange(sender.rangeMetres);
    const double surelyIn = threshold + kBand;
    const double surelyOut = threshold - kBand;
    const double* x = group->x.data();
    const double* y = group->y.data();
    const double* z = group->z.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double dot = s.x * x[i] + s.y * y[i] + s.z * z[i];
        if (dot >= surelyIn ||
            (dot > surelyOut && reaches(sender, m_entries[group->ids[i]].report)))
            out.push_back(group->ids[i]);
    }
}

void LocalListenerIndex::reaching(const ClientReport& listener, std::vector<Id>& out) const
{
    const Group* group = groupOf(listener);
    if (!group)
        return;
    for (Id id : group->odd) {
        if (reaches(m_entries[id].report, listener))
            out.push_back(id);
    }
    const std::size_t n = group->ids.size();
    if (!ordinary(listener)) {
        for (std::size_t i = 0; i < n; ++i) {
            if (reaches(m_entries[group->ids[i]].report, listener))
                out.push_back(group->ids[i]);
        }
        return;
    }
    const UnitVector l = unitVector(listener);
    const double* x = group->x.data();
    const double* y = group->y.data();
    const double* z = group->z.data();
    const double* c = group->cosRange.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double dot = l.x * x[i] + l.y * y[i] + l.z * z[i];
        if (dot >= c[i] + kBand ||
            (dot > c[i] - kBand && reaches(m_entries[group->ids[i]].report, listener)))
            out.push_back(group->ids[i]);
    }
}
