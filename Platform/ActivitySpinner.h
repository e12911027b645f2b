#pragma once

#include <QTimer>
#include <QWidget>

// The "network busy" spinner of the status row: a ring of dots that turns while running and is
// hidden otherwise.
class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(QWidget* parent = nullptr);

    bool isRunning() const { return m_timer.isActive(); }
    void setRunning(bool running);

    QSize sizeHint() const override { return {18, 18}; }

    // The colour of the leading dot; the others fade from it.
    static QColor dotColor() { return QColor(0x2f, 0x6f, 0xd6); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    int m_step = 0;
};
