#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// Range steps in metres for the slider positions 0 to 100, piecewise linear from 30 m up to
// the step that stands for "unlimited".
inline constexpr int kRangeStepCount = 101;
extern const std::array<qint32, kRangeStepCount> ranges;

inline constexpr double kMinSliderPosition = 0.0;
inline constexpr double kMaxSliderPosition = 100.0;
// A range step of this or more means no limit.
inline constexpr qint32 kUnlimitedRangeStep = 19113000;
// What the unlimited range is sent as: more than half the Earth's circumference.
inline constexpr double kUnlimitedRangeMetres = 24000000.0;

// The slider position the mapping works with: clamped into 0..100, and NaN taken as 0, so that a
// hand-edited settings file or a stray script value never indexes outside the table.
double clampSliderPosition(double position);

// The range in metres for a slider position: the step at the truncated position, rounded to its
// two leading digits (halves away from zero), or kUnlimitedRangeMetres for the unlimited steps.
double calculateRange(double position);

// The range as the status line carries it: whole metres.
qint64 rangeInWholeMetres(double position);

// The label text for a range in metres: "∞" when unlimited, "%.0lf km" from 1000 m, else "%.0lf m".
QString rangeLabelText(double metres);
