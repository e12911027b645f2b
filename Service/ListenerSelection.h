#pragma once

#include <QString>
#include <QtGlobal>

// Mean Earth radius (IUGG) in metres.
inline constexpr double kMeanEarthRadiusMetres = 6371008.8;

// What a client last reported about itself on its status line.
struct ClientReport {
    double latitude = 0.0;  // degrees
    double longitude = 0.0; // degrees
    qint64 rangeMetres = 0;
    QString channelFilter;
};

// Great-circle distance in metres between two points given in degrees (haversine on a sphere of
// the mean Earth radius). NaN when a coordinate is not a number.
double greatCircleDistanceMetres(double latitude1, double longitude1, double latitude2,
                                 double longitude2);

// Whether a message of `sender` reaches `listener`: the same channel filter, compared exactly,
// and the listener no farther from the sender than the sender's range (the boundary included).
// Whether a client reaches itself is the caller's business.
bool reaches(const ClientReport& sender, const ClientReport& listener);
