/*
 * Checks whether a fix carries a known accuracy and usable coordinates, and turns a Qt position
 * update into a Location.
 */
#include "Location.h"

#include <QGeoPositionInfo>

#include <cmath>

namespace {

bool isKnownAccuracy(double accuracy)
{
    // signbit also rejects -0.0, while +0.0 counts as known.
    return !std::isnan(accuracy) && !std::signbit(accuracy);
}

} // namespace

bool Location::isValid() const
{
    return isKnownAccuracy(horizontalAccuracy);
}

bool isAcceptableFix(const Location& location)
{
    return isKnownAccuracy(location.horizontalAccuracy) && location.latitude >= -90.0 &&
           location.latitude <= 90.0 && location.longitude >= -180.0 && location.longitude <= 180.0;
}

Location locationFromPositionInfo(const QGeoPositionInfo& info)
{
    Location l;
    l.latitude = info.coordinate().latitude();
    l.longitude = info.coordinate().longitude();
    if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
        l.horizontalAccuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
    if (info.hasAttribute(QGeoPositionInfo::VerticalAccuracy))
        l.verticalAccuracy = info.attribute(QGeoPositionInfo::VerticalAccuracy);
    l.timestamp = info.timestamp();
    return l;
}
