/*
 * peakLevel() finds the loudest 16-bit sample; LevelMeter holds a clamped level and paints it as a
 * bar over a grey track, changing colour towards the top.
 */
#include "LevelMeter.h"

#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>

float peakLevel(const char* pcm, qsizetype bytes)
{
    int peak = 0;
    for (qsizetype i = 0; i + 1 < bytes; i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(pcm + i))));
    // abs(-32768) is 32768, just over 32767, so the minimum keeps full scale at 1.0.
    return std::min(1.0f, float(peak) / 32767.0f);
}

LevelMeter::LevelMeter(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Microphone level"));
}

void LevelMeter::setLevel(float level)
{
    level = std::clamp(level, 0.0f, 1.0f);
    // Repaints only when the level actually changes.
    if (level == m_level)
        return;
    m_level = level;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xdd, 0xdd, 0xdd));
    // Rounded to whole pixels: width 200 at level 0.333 fills 67.
    const int filled = int(width() * m_level + 0.5f);
    if (filled <= 0)
        return;
    const QColor colour = m_level > 0.9f   ? QColor(0xd6, 0x3b, 0x3b)
                          : m_level > 0.6f ? QColor(0xe0, 0xb0, 0x20)
                                           : barColor();
    painter.fillRect(QRect(0, 0, filled, height()), colour);
}
