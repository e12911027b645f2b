/*
 * Owns a position source and forwards its fixes and failures to the delegate only while updating;
 * starting twice or stopping twice changes nothing.
 */
#include "LocationManager.h"

#include "PositionSource.h"

#include <QGeoCoordinate>

LocationManager::LocationManager(std::unique_ptr<PositionSource> source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
{
    Q_ASSERT(m_source);
    // The source gets the default accuracy at once, so it matches desiredAccuracy() before any
    // setter call.
    m_source->setDesiredAccuracy(m_desiredAccuracy);
    connect(m_source.get(), &PositionSource::positionUpdated, this,
            &LocationManager::sourceUpdated);
    connect(m_source.get(), &PositionSource::failed, this, &LocationManager::sourceFailed);
}

LocationManager::~LocationManager() = default;

void LocationManager::setDesiredAccuracy(double metres)
{
    m_desiredAccuracy = metres;
    m_source->setDesiredAccuracy(metres);
}

void LocationManager::startUpdatingLocation()
{
    if (m_updating)
        return;
    m_updating = true;
    m_source->start();
}

void LocationManager::stopUpdatingLocation()
{
    if (!m_updating)
        return;
    m_updating = false;
    m_source->stop();
}

void LocationManager::sourceUpdated(const Location& location)
{
    // Fixes arriving after stopUpdatingLocation() are dropped.
    if (!m_updating)
        return;
    // Only a positive filter with two valid fixes drops anything, so the first fix always passes.
    // Distance is measured from the last fix reported, so small steps add up: with 10 m, steps of
    // 6 m drop the first and report the second at 12 m.
    if (m_distanceFilter > 0 && m_location.isValid() && location.isValid()) {
        const QGeoCoordinate from(m_location.latitude, m_location.longitude);
        const QGeoCoordinate to(location.latitude, location.longitude);
        if (from.isValid() && to.isValid() && from.distanceTo(to) < m_distanceFilter)
            return;
    }
    const Location old = m_location;
    m_location = location;
    if (m_delegate)
        m_delegate->locationManagerDidUpdateToLocation(this, location, old);
}

void LocationManager::sourceFailed(const LocationError& error)
{
    if (m_updating && m_delegate)
        m_delegate->locationManagerDidFailWithError(this, error);
}
