#pragma once

#include <QDateTime>
#include <QString>

class QGeoPositionInfo;

// One position fix. An accuracy is a radius in metres; a negative accuracy means the value is
// not known (no fix at all for the horizontal one, no altitude for the vertical one).
struct Location {
    double latitude = 0.0;
    double longitude = 0.0;
    double horizontalAccuracy = -1.0;
    double verticalAccuracy = -1.0;
    QDateTime timestamp;

    bool isValid() const;
    bool operator==(const Location&) const = default;
};

// Why the location service cannot deliver.
struct LocationError {
    enum class Code {
        Unavailable,  // no positioning source on this system, or its input cannot be read
        AccessDenied, // the system refused access to the position
        Closed,       // the source went away
        Timeout,      // no fix in time; the source keeps trying
        Unknown,
    };
    Code code = Code::Unknown;
    QString message;
};

// Whether a fix may be used as the user's position: horizontal accuracy known (not NaN) and not
// negative, coordinates within their ranges. The vertical accuracy is not looked at, so a
// receiver that gives no altitude still gives a position.
bool isAcceptableFix(const Location& location);

// The fix a Qt position update stands for; accuracies it does not carry become -1.
Location locationFromPositionInfo(const QGeoPositionInfo& info);
