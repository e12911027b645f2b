/*
 * Decides whether a sender's message reaches a listener. reaches() first requires identical
 * channel filters, then measures the haversine great-circle distance between the two reported
 * positions and compares it with the sender's range.
 */
#include "ListenerSelection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

} // namespace

double greatCircleDistanceMetres(double latitude1, double longitude1, double latitude2,
                                 double longitude2)
{
    const double phi1 = radians(latitude1);
    const double phi2 = radians(latitude2);
    const double sinHalfDPhi = std::sin((phi2 - phi1) / 2);
    const double sinHalfDLambda = std::sin(radians(longitude2 - longitude1) / 2);
    double a = sinHalfDPhi * sinHalfDPhi +
               std::cos(phi1) * std::cos(phi2) * sinHalfDLambda * sinHalfDLambda;
    // A NaN coordinate makes `a` NaN, and it is passed straight back so that reaches() sees NaN
    // and refuses.
    if (std::isnan(a))
        return a;
    // Rounding can push a just past 1 near the antipodes, where sqrt(1 - a) would be NaN.
    a = std::clamp(a, 0.0, 1.0);
    // Example: a = 1 at the antipodes gives atan2(1, 0) = pi/2, so the distance is pi times the
    // radius, about 20015 km.
    return 2 * kMeanEarthRadiusMetres * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

bool reaches(const ClientReport& sender, const ClientReport& listener)
{
    if (sender.channelFilter != listener.channelFilter)
        return false;
    const double d = greatCircleDistanceMetres(sender.latitude, sender.longitude, listener.latitude,
                                               listener.longitude);
    // NaN compares false: an unknown distance reaches nobody.
    return d <= static_cast<double>(sender.rangeMetres);
}
