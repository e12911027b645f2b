/*
 * Maps slider positions 0 to 100 to a range in metres through a 101-step table built at compile
 * time. Each step is rounded to two leading digits, and the metres are turned into the label text.
 */
#include "RangeMapping.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr std::array<qint32, kRangeStepCount> makeRanges()
{
    std::array<qint32, kRangeStepCount> steps{};
    for (int p = 0; p < kRangeStepCount; ++p) {
        // The segments join end to end: p 5 gives 30 + 47·5 = 265, and p 20 gives 500 + 125·10 =
        // 1750. At p 95 the table reaches 10000000 + 1822600·5 = 19113000, the unlimited step, and
        // 96 to 100 are set to it too.
        if (p <= 10)
            steps[p] = 30 + 47 * p;
        else if (p <= 30)
            steps[p] = 500 + 125 * (p - 10);
        else if (p <= 50)
            steps[p] = 3000 + 2350 * (p - 30);
        else if (p <= 70)
            steps[p] = 50000 + 247500 * (p - 50);
        else if (p <= 90)
            steps[p] = 5000000 + 250000 * (p - 70);
        else if (p <= 95)
            steps[p] = 10000000 + 1822600 * (p - 90);
        else
            steps[p] = kUnlimitedRangeStep;
    }
    return steps;
}

constexpr auto kRanges = makeRanges();
static_assert(kRanges[0] == 30 && kRanges[10] == 500 && kRanges[30] == 3000 &&
              kRanges[50] == 50000 && kRanges[70] == 5000000 && kRanges[90] == 10000000 &&
              kRanges[95] == kUnlimitedRangeStep && kRanges[100] == kUnlimitedRangeStep);

QString formatWhole(const char* format, double value)
{
    // C formatting on purpose: the label's rounding is printf's.
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    // A negative result from snprintf gives an empty string; a longer result is cut to what the
    // buffer holds.
    return QString::fromLatin1(buffer, n < 0 ? 0 : qMin(n, int(sizeof buffer) - 1));
}

} // namespace

const std::array<qint32, kRangeStepCount> ranges = kRanges;

double clampSliderPosition(double position)
{
    if (std::isnan(position))
        return kMinSliderPosition;
    return qBound(kMinSliderPosition, position, kMaxSliderPosition);
}

double calculateRange(double position)
{
    // Truncation picks the step, so position 37.9 uses step 37.
    const auto index = static_cast<int>(std::trunc(clampSliderPosition(position)));
    const double r = ranges[index];
    if (r >= kUnlimitedRangeStep)
        return kUnlimitedRangeMetres;

    double unit = 0.0;
    // The unit is a tenth of r's power of ten: 265 rounds to 270, 1750 to 1800, and step 94,
    // 17290400, to 17000000.
    if (r < 1000)
        unit = 10;
    else if (r < 10000)
        unit = 100;
    else if (r < 100000)
        unit = 1000;
    else if (r < 1000000)
        unit = 10000;
    else if (r < 10000000)
        unit = 100000;
    else if (r < 100000000)
        unit = 1000000;
    else if (r < 1000000000)
        unit = 10000000;
    else
        return r;
    // std::round rounds halves away from zero.
    return std::round(r / unit) * unit;
}

qint64 rangeInWholeMetres(double position)
{
    return static_cast<qint64>(calculateRange(position));
}

QString rangeLabelText(double metres)
{
    if (metres >= kUnlimitedRangeStep)
        return QStringLiteral("\u221E");
    // printf rounds the kilometres, so 1800 m shows as "2 km" while 270 m shows as "270 m".
    if (metres >= 1000)
        return formatWhole("%.0lf km", metres / 1000);
    return formatWhole("%.0lf m", metres);
}
