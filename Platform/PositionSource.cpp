/*
 * Builds position sources from command-line choices and implements them. choosePositionSource()
 * checks the --position and --nmea values and records them in a PositionSourceChoice, using
 * parseLatLon() for the fixed point. createPositionSource() then builds a FixedPositionSource, an
 * NMEA replay or the system's default Qt source. GeoPositionSource forwards valid Qt fixes and
 * maps Qt errors to LocationError; without a Qt source it reports its stored reason from the event
 * loop. FixedPositionSource reports one point soon after start and then on a repeating timer.
 */
#include "PositionSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGeoPositionInfoSource>
#include <QLocale>
#include <QNmeaPositionInfoSource>
#include <QStringList>

#include <cmath>

GeoPositionSource::GeoPositionSource(std::unique_ptr<QGeoPositionInfoSource> source,
                                     QString unavailableReason, std::unique_ptr<QIODevice> device,
                                     QObject* parent)
    : PositionSource(parent)
    , m_device(std::move(device))
    , m_source(std::move(source))
    , m_unavailableReason(std::move(unavailableReason))
{
    if (!m_source)
        return;
    // As often as the source has something new.
    m_source->setUpdateInterval(0);
    connect(m_source.get(), &QGeoPositionInfoSource::positionUpdated, this,
            [this](const QGeoPositionInfo& info) {
                // Invalid updates are dropped, so listeners only get fixes that carry a position.
                if (info.isValid())
                    emit positionUpdated(locationFromPositionInfo(info));
            });
    connect(m_source.get(), &QGeoPositionInfoSource::errorOccurred, this,
            [this](QGeoPositionInfoSource::Error e) { reportError(e); });
}

// The source reads the device, so it goes first.
GeoPositionSource::~GeoPositionSource()
{
    m_source.reset();
}

void GeoPositionSource::start()
{
    // A second start() while running changes nothing.
    if (m_running)
        return;
    m_running = true;
    if (!m_source) {
        // The failure is queued so it arrives from the event loop rather than inside start(). The
        // m_running check drops it when stop() came first.
        QTimer::singleShot(0, this, [this] {
            if (m_running)
                emit failed({LocationError::Code::Unavailable, m_unavailableReason});
        });
        return;
    }
    m_source->startUpdates();
}

void GeoPositionSource::stop()
{
    if (!m_running)
        return;
    m_running = false;
    if (m_source)
        m_source->stopUpdates();
}

// For example, 50 or -1 metres allow all positioning methods, while 500 metres asks for
// non-satellite methods only.
void GeoPositionSource::setDesiredAccuracy(double metres)
{
    if (!m_source)
        return;
    // Anything finer than a city block wants satellites if there are any; the source falls back
    // to what it supports.
    m_source->setPreferredPositioningMethods(
        metres < 0 || metres <= 100 ? QGeoPositionInfoSource::AllPositioningMethods
                                    : QGeoPositionInfoSource::NonSatellitePositioningMethods);
}

void GeoPositionSource::reportError(int qtError)
{
    LocationError error;
    // NoError emits nothing. Any Qt value not listed becomes Unknown, with the raw number in the
    // message.
    switch (qtError) {
    case QGeoPositionInfoSource::NoError:
        return;
    case QGeoPositionInfoSource::AccessError:
        error = {LocationError::Code::AccessDenied,
                 QStringLiteral("Access to the position was denied.")};
        break;
    case QGeoPositionInfoSource::ClosedError:
        error = {LocationError::Code::Closed, QStringLiteral("The position source was closed.")};
        break;
    case QGeoPositionInfoSource::UpdateTimeoutError:
        error = {LocationError::Code::Timeout, QStringLiteral("No position fix yet.")};
        break;
    default:
        error = {LocationError::Code::Unknown,
                 QStringLiteral("The position source failed (%1).").arg(qtError)};
        break;
    }
    emit failed(error);
}

FixedPositionSource::FixedPositionSource(double latitude, double longitude, int intervalMs,
                                         QObject* parent)
    : PositionSource(parent)
    , m_latitude(latitude)
    , m_longitude(longitude)
{
    // m_first fires once on the next event-loop pass, so the first fix comes soon after start()
    // but not inside it. m_repeat then fires every intervalMs.
    m_first.setSingleShot(true);
    m_first.setInterval(0);
    m_repeat.setInterval(intervalMs);
    connect(&m_first, &QTimer::timeout, this, &FixedPositionSource::report);
    connect(&m_repeat, &QTimer::timeout, this, &FixedPositionSource::report);
}

void FixedPositionSource::start()
{
    // An active repeat timer means the source is already started; restarting both timers would
    // send an extra immediate fix.
    if (m_repeat.isActive())
        return;
    m_first.start();
    m_repeat.start();
}

void FixedPositionSource::stop()
{
    // Both timers are stopped, so a first report still pending is cancelled too.
    m_first.stop();
    m_repeat.stop();
}

void FixedPositionSource::report()
{
    Location l;
    l.latitude = m_latitude;
    l.longitude = m_longitude;
    l.horizontalAccuracy = 0.0;
    l.timestamp = QDateTime::currentDateTimeUtc();
    emit positionUpdated(l);
}

std::unique_ptr<PositionSource> createNmeaPositionSource(const QString& path,
                                                         double userEquivalentRangeError)
{
    auto file = std::make_unique<QFile>(path);
    // An unreadable file still gives a source: it has no Qt source, and its start() reports this
    // message as an Unavailable failure.
    if (!file->open(QIODevice::ReadOnly)) {
        return std::make_unique<GeoPositionSource>(
            nullptr, QStringLiteral("Cannot read the NMEA file \"%1\": %2")
                         .arg(QDir::toNativeSeparators(path), file->errorString()));
    }
    // The range error set here lets each replayed fix carry a horizontal accuracy.
    auto nmea = std::make_unique<QNmeaPositionInfoSource>(QNmeaPositionInfoSource::SimulationMode);
    nmea->setUserEquivalentRangeError(userEquivalentRangeError);
    // The NMEA source reads from the file, which is then moved into GeoPositionSource. That object
    // destroys the source before the file.
    nmea->setDevice(file.get());
    return std::make_unique<GeoPositionSource>(std::move(nmea), QString(), std::move(file));
}

std::optional<GeoPoint> parseLatLon(const QString& text, QString* error)
{
    auto fail = [error](const QString& message) -> std::optional<GeoPoint> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    // "59.3293, 18.0686" splits into two parts, which are trimmed and read as 59.3293 and 18.0686.
    // "59.3,18.0,5" has three parts, so both flags stay false and the generic message is returned.
    const QStringList parts = text.split(QLatin1Char(','));
    bool latOk = false;
    bool lonOk = false;
    // The C locale reads the dot as the decimal mark regardless of the user's locale.
    const QLocale c = QLocale::c();
    const double lat = parts.size() == 2 ? c.toDouble(parts[0].trimmed(), &latOk) : 0.0;
    const double lon = parts.size() == 2 ? c.toDouble(parts[1].trimmed(), &lonOk) : 0.0;
    // Non-finite results are rejected with the same message as text that does not parse.
    if (!latOk || !lonOk || !std::isfinite(lat) || !std::isfinite(lon)) {
        return fail(QStringLiteral("Expected a position as LAT,LON in decimal degrees (for "
                                   "example 59.3293,18.0686), got \"%1\".")
                        .arg(text));
    }
    // For example, "95,10" parses but fails here with "Latitude 95 is outside -90 to 90 degrees."
    if (lat < -90.0 || lat > 90.0)
        return fail(QStringLiteral("Latitude %1 is outside -90 to 90 degrees.").arg(lat));
    if (lon < -180.0 || lon > 180.0)
        return fail(QStringLiteral("Longitude %1 is outside -180 to 180 degrees.").arg(lon));
    return GeoPoint{lat, lon};
}

std::optional<PositionSourceChoice>
choosePositionSource(const QString& positionArgument, const QString& nmeaArgument, QString* error)
{
    auto fail = [error](const QString& message) -> std::optional<PositionSourceChoice> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    // Giving both arguments is rejected before either value is checked.
    if (!positionArgument.isEmpty() && !nmeaArgument.isEmpty())
        return fail(QStringLiteral("Give either --position or --nmea, not both."));

    // The kind defaults to System, which is what is returned when neither argument is given.
    PositionSourceChoice choice;
    if (!positionArgument.isEmpty()) {
        QString why;
        const auto point = parseLatLon(positionArgument, &why);
        if (!point)
            return fail(QStringLiteral("--position: ") + why);
        choice.kind = PositionSourceChoice::Kind::Fixed;
        choice.position = *point;
    } else if (!nmeaArgument.isEmpty()) {
        // The file is only checked here. createNmeaPositionSource() opens it later and reports its
        // own failure if it can no longer be read.
        const QFileInfo info(nmeaArgument);
        if (!info.isFile() || !info.isReadable()) {
            return fail(QStringLiteral("--nmea: cannot read the file \"%1\".")
                            .arg(QDir::toNativeSeparators(nmeaArgument)));
        }
        choice.kind = PositionSourceChoice::Kind::NmeaReplay;
        choice.nmeaFile = nmeaArgument;
    }
    return choice;
}

std::unique_ptr<PositionSource> createPositionSource(const PositionSourceChoice& choice)
{
    switch (choice.kind) {
    case PositionSourceChoice::Kind::Fixed:
        return std::make_unique<FixedPositionSource>(choice.position.latitude,
                                                     choice.position.longitude);
    case PositionSourceChoice::Kind::NmeaReplay:
        return createNmeaPositionSource(choice.nmeaFile);
    case PositionSourceChoice::Kind::System:
        break;
    }
    // The System kind falls through to here. When the platform has no default source,
    // createDefaultSource gives null, and GeoPositionSource reports the message on start().
    std::unique_ptr<QGeoPositionInfoSource> system(
        QGeoPositionInfoSource::createDefaultSource(nullptr));
    return std::make_unique<GeoPositionSource>(
        std::move(system), QStringLiteral("No positioning service is available on this system."));
}
