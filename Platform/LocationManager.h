#pragma once

#include "Location.h"

#include <QObject>

#include <memory>

class LocationManager;
class PositionSource;

// Told about fixes and failures of a LocationManager; not owned by it. Remove yourself with
// setDelegate(nullptr) before you go, and end the manager with deleteLater() from a callback.
class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // `oldLocation` is the fix reported before this one, or an invalid Location for the first.
    virtual void locationManagerDidUpdateToLocation(LocationManager* manager,
                                                    const Location& newLocation,
                                                    const Location& oldLocation) = 0;
    virtual void locationManagerDidFailWithError(LocationManager* manager,
                                                 const LocationError& error) = 0;
};

// Every movement is reported.
inline constexpr double kDistanceFilterNone = -1.0;
// The finest accuracy the source can give.
inline constexpr double kLocationAccuracyBest = -1.0;

// Passes the fixes of a position source on to its delegate, dropping those that moved less than
// the distance filter from the last one reported. It does not judge a fix's quality: that is
// isAcceptableFix(), the delegate's call. Main thread only.
class LocationManager : public QObject {
    Q_OBJECT
public:
    // `source` must not be null.
    explicit LocationManager(std::unique_ptr<PositionSource> source, QObject* parent = nullptr);
    ~LocationManager() override;

    LocationManagerDelegate* delegate() const { return m_delegate; }
    void setDelegate(LocationManagerDelegate* delegate) { m_delegate = delegate; }

    double distanceFilter() const { return m_distanceFilter; }
    // Metres; kDistanceFilterNone (or any negative value) reports every fix.
    void setDistanceFilter(double metres) { m_distanceFilter = metres; }

    double desiredAccuracy() const { return m_desiredAccuracy; }
    // Metres, a hint for the source; kLocationAccuracyBest asks for the best it has.
    void setDesiredAccuracy(double metres);

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return m_updating; }

    // The last fix reported to the delegate; invalid before the first.
    Location location() const { return m_location; }

private:
    void sourceUpdated(const Location& location);
    void sourceFailed(const LocationError& error);

    std::unique_ptr<PositionSource> m_source;
    LocationManagerDelegate* m_delegate = nullptr;
    double m_distanceFilter = kDistanceFilterNone;
    double m_desiredAccuracy = kLocationAccuracyBest;
    bool m_updating = false;
    Location m_location;
};
