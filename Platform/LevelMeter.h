#pragma once

#include <QWidget>

// The loudest sample of a piece of 16-bit signed little-endian PCM, from 0.0 (silence) to 1.0
// (full scale). An odd trailing byte is ignored.
float peakLevel(const char* pcm, qsizetype bytes);

// A bar that shows the input level while recording: green, yellow towards the top, red at the
// very top, so a speaker sees that the microphone hears him.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);

    float level() const { return m_level; }
    // 0.0 to 1.0; values outside are clamped.
    void setLevel(float level);

    QSize sizeHint() const override { return {200, 8}; }
    QSize minimumSizeHint() const override { return {40, 6}; }

    static QColor barColor() { return QColor(0x2e, 0xaa, 0x4a); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0.0f;
};
