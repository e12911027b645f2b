#pragma once

#include <QSlider>

// A horizontal slider with a real value between minimumValue and maximumValue (0 to 100 by
// default), kept to a hundredth.
class Slider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(double floatValue READ floatValue WRITE setFloatValue)
public:
    explicit Slider(QWidget* parent = nullptr);

    float floatValue() const { return m_value; }
    // Program changes send no action; values are clamped to the slider's range.
    void setFloatValue(double value);
    float minimumValue() const { return 0.0f; }
    float maximumValue() const { return 100.0f; }

signals:
    // The user moved the slider.
    void valueChangedFloat(float value);

private:
    static constexpr int kSteps = 10000;
    float m_value = 0.0f;
    bool m_settingProgrammatically = false;
};
