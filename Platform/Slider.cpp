/*
 * Keeps a 0 to 100 real value on an integer slider of kSteps positions, one hundredth per step,
 * and reports only user moves as a float.
 */
#include "Slider.h"

#include <algorithm>
#include <cmath>

Slider::Slider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setRange(0, kSteps);
    connect(this, &QSlider::valueChanged, this, [this](int v) {
        if (m_settingProgrammatically)
            return;
        // Position 2550 gives 25.5.
        m_value = float(v) * 100.0f / float(kSteps);
        emit valueChangedFloat(m_value);
    });
}

void Slider::setFloatValue(double value)
{
    if (!std::isfinite(value))
        value = 0.0;
    value = std::clamp(value, 0.0, 100.0);
    m_value = float(value);
    m_settingProgrammatically = true;
    setValue(int(std::lround(value * kSteps / 100.0)));
    m_settingProgrammatically = false;
}
