/*
 * Turns one client line into a typed variant. The text before the first ": " picks the kind, and
 * the rest is split on commas where needed. Any malformed field yields nothing at all, never a
 * partial result. Numbers are range-checked, and flags must be exactly "1" or "0".
 */
#include "ClientLines.h"

#include <QStringList>

#include <cmath>

namespace ClientLines {
namespace {

std::optional<double> real(const QString& s, double limit)
{
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > limit)
        return std::nullopt;
    return v;
}

std::optional<bool> flag(const QString& s)
{
    if (s == QLatin1String("1"))
        return true;
    if (s == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<Line> parseInfo(const QString& fields)
{
    // The channel filter sits between the codec and the two flags; it may hold commas.
    const QStringList f = fields.split(QLatin1Char(','));
    // Seven fields are the minimum: latitude, longitude, range, f[3], a filter that may be empty,
    // and the two flags; f[3] is not read.
    if (f.size() < 7)
        return std::nullopt;
    const auto lat = real(f[0], 90.0);
    const auto lon = real(f[1], 180.0);
    bool ok = false;
    const qint64 range = f[2].toLongLong(&ok);
    const auto gps = flag(f[f.size() - 2]);
    const auto language = flag(f[f.size() - 1]);
    if (!lat || !lon || !ok || range < 0 || !gps || !language)
        return std::nullopt;
    Info info;
    info.latitude = *lat;
    info.longitude = *lon;
    info.rangeMetres = range;
    // Everything between index 4 and the last two fields is rejoined: with nine fields, mid(4, 3)
    // restores f[4] to f[6] as one filter, commas included.
    info.channelFilter = f.mid(4, f.size() - 6).join(QLatin1Char(','));
    info.gps = *gps;
    info.languageFilter = *language;
    return info;
}

} // namespace

std::optional<Line> parse(const QString& raw)
{
    QString line = raw;
    // A CR left over from a CR LF ending is removed before anything is split, so it cannot end up
    // in the last field.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    const qsizetype colon = line.indexOf(QLatin1String(": "));
    if (colon < 0)
        return std::nullopt;
    const QString key = line.left(colon);
    const QString rest = line.mid(colon + 2);
    if (key == QLatin1String("HELO")) {
        const QStringList f = rest.split(QLatin1Char(','));
        // HELO needs exactly five fields with the third and fourth non-empty; f[1] and f[4] are
        // not kept.
        if (f.size() != 5 || f[2].isEmpty() || f[3].isEmpty())
            return std::nullopt;
        return Helo{f[0], f[2], f[3]};
    }
    if (key == QLatin1String("INFO"))
        return parseInfo(rest);
    // INFO has already returned above; the remaining kinds need a non-empty argument, and unknown
    // keys yield nothing.
    if (rest.isEmpty())
        return std::nullopt;
    if (key == QLatin1String("BLCK"))
        return Blck{rest};
    if (key == QLatin1String("FBID"))
        return Fbid{rest};
    if (key == QLatin1String("FBFR"))
        return Fbfr{rest};
    return std::nullopt;
}

} // namespace ClientLines
