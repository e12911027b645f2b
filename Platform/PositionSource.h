#pragma once

#include "Location.h"

#include <QGeoPositionInfoSource>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

// Where position fixes come from. Fixes and failures are delivered from the event loop, never
// from inside start(). Main thread only.
class PositionSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;
    // A hint in metres; negative asks for the best the source can do.
    virtual void setDesiredAccuracy(double metres) { Q_UNUSED(metres); }

signals:
    void positionUpdated(const Location& location);
    void failed(const LocationError& error);
};

// A Qt Positioning source (the system's default one, or NMEA replay). Without a source, start()
// reports `unavailableReason` as a failure.
class GeoPositionSource : public PositionSource {
    Q_OBJECT
public:
    // `device` is the source's input when it reads one (NMEA); it must outlive the source.
    GeoPositionSource(std::unique_ptr<QGeoPositionInfoSource> source, QString unavailableReason,
                      std::unique_ptr<QIODevice> device = {}, QObject* parent = nullptr);
    ~GeoPositionSource() override;

    void start() override;
    void stop() override;
    void setDesiredAccuracy(double metres) override;

private:
    void reportError(int qtError);

    std::unique_ptr<QIODevice> m_device;
    std::unique_ptr<QGeoPositionInfoSource> m_source;
    QString m_unavailableReason;
    bool m_running = false;
};

// One given position, reported at start and then every `interval` milliseconds. Stands in for
// a receiver on machines without one. Its fixes have a horizontal accuracy of 0 and no altitude.
class FixedPositionSource : public PositionSource {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 10000;

    FixedPositionSource(double latitude, double longitude, int intervalMs = kDefaultIntervalMs,
                        QObject* parent = nullptr);

    void start() override;
    void stop() override;

private:
    void report();

    double m_latitude;
    double m_longitude;
    QTimer m_first;
    QTimer m_repeat;
};

// A user-equivalent range error in metres for NMEA replay, so that a fix's horizontal accuracy
// (dilution of precision times this) is known.
inline constexpr double kDefaultNmeaRangeError = 5.0;

// Replays the NMEA sentences of a file at the pace of their time stamps. A file that cannot be
// read gives a source whose start() reports the failure.
std::unique_ptr<PositionSource>
createNmeaPositionSource(const QString& path,
                         double userEquivalentRangeError = kDefaultNmeaRangeError);

struct GeoPoint {
    double latitude = 0.0;
    double longitude = 0.0;
    bool operator==(const GeoPoint&) const = default;
};

// Parses "LAT,LON" in decimal degrees (dot as decimal mark, spaces around the numbers allowed).
// On bad input gives nothing and, if `error` is given, a message that says what is wrong.
std::optional<GeoPoint> parseLatLon(const QString& text, QString* error = nullptr);

// Which back-end the command line asks for.
struct PositionSourceChoice {
    enum class Kind { System, NmeaReplay, Fixed };
    Kind kind = Kind::System;
    QString nmeaFile;
    GeoPoint position;
    bool operator==(const PositionSourceChoice&) const = default;
};

// From the values of --position and --nmea (empty when not given): the system source when
// neither is given. Both at once, a bad position or an unreadable file is an error.
std::optional<PositionSourceChoice> choosePositionSource(const QString& positionArgument,
                                                         const QString& nmeaArgument,
                                                         QString* error = nullptr);

std::unique_ptr<PositionSource> createPositionSource(const PositionSourceChoice& choice);
